// The count stage: one bucket's records counted in a worker's own tables,
// which stay in its cache. An owner is what a list belongs to: a first word
// (first order) or a pair context (second order), given as a 64-bit key.
// The first time the bucket meets an owner, or an (owner, word) pair, is the
// first time the corpus has it, so owners and each owner's entries come out
// in order of first occurrence.
#pragma once

#include <cstdint>
#include <vector>

#include "common/arena.h"
#include "common/hash.h"
#include "common/layout.h"

// A counting table private to one worker: 64-bit keys (or 32-bit ones,
// where they suffice) to 32-bit values, open addressing with linear
// probing, doubled when 70% full. Its slots come from a keyed hash under the
// guard of common/hash.h: `budget` is the probes it may still take before
// it moves to SipHash (`moved`). A slot takes 12 bytes (8 for a 32-bit
// key): a busy bucket's table is much of what a worker holds.
template <class Key>
struct __attribute__((packed)) CountSlotOf {
  Key key;  // all ones: free
  std::uint32_t value;
};
template <class Key>
inline constexpr Key kFreeKeyOf = static_cast<Key>(~Key{0});
using CountSlot = CountSlotOf<std::uint64_t>;
inline constexpr std::uint64_t kFreeKey = kFreeKeyOf<std::uint64_t>;

template <class Key>
struct CountTableOf {
  PodArray<CountSlotOf<Key>> slots;
  std::size_t used = 0;
  unsigned bits = 0;
  std::uint64_t mul = 1;  // the fast hash's multiplier
  SipKey sip;             // the hash once moved
  bool moved = false;
  std::int64_t budget = 0;
  std::uint64_t probes = 0;  // slots looked at since the reset: for tests and the guard's bound
};
using CountTable = CountTableOf<std::uint64_t>;

// The most keys a counting table is first sized for: a bucket of the usual
// size fits, and one that holds a frequent word's many repeats does not
// take room for keys it will not have.
inline constexpr std::size_t kCountTableStart = std::size_t{1} << 15;

// Empties the table, sized for about `expected` keys, its hash the fast one
// under keys.count (keys.ids once moved). The memory of the largest table
// so far is kept.
template <class Key>
void ResetCountTable(CountTableOf<Key>& table, std::size_t expected, const HashKeys& keys);

// The slot where key's probes start. The table's own multiplier chooses
// it (SipHash once moved): within one bucket every key shares the bits that
// chose the bucket.
template <class Key>
inline std::size_t FirstCountSlot(const CountTableOf<Key>& table, Key key) {
  const std::uint64_t h = table.moved ? SipHashWord(table.sip, key) : std::uint64_t{key} * table.mul;
  return h >> (64 - table.bits);
}

// The slot of key: the one holding it, or the free one where it goes.
template <class Key>
inline CountSlotOf<Key>& ProbeCount(CountTableOf<Key>& table, Key key) {
  const std::size_t mask = table.slots.size() - 1;
  for (std::size_t i = FirstCountSlot(table, key);; i = (i + 1) & mask) {
    ++table.probes;
    CountSlotOf<Key>& s = table.slots[i];
    if (s.key == key || s.key == kFreeKeyOf<Key>) return s;
  }
}

// The guard's slow paths, out of line: the table moves to SipHash and the
// slot of key is found again; the table doubles.
template <class Key>
CountSlotOf<Key>& MoveToSipHash(CountTableOf<Key>& table, Key key);
template <class Key>
void GrowCountTable(CountTableOf<Key>& table);

// Find or add in one probe: the value of key, which becomes `fresh` (and
// `added` true) when key is new. Inline: it runs once or twice a record.
template <class Key>
inline std::uint32_t InternKey(CountTableOf<Key>& table, Key key, std::uint32_t fresh, bool& added) {
  table.budget += kProbesPerOp;
  CountSlotOf<Key>* slot = &ProbeCount(table, key);
  if (!table.moved && static_cast<std::int64_t>(table.probes) > table.budget) [[unlikely]]
    slot = &MoveToSipHash(table, key);
  added = slot->key == kFreeKeyOf<Key>;
  if (!added) return slot->value;
  *slot = CountSlotOf<Key>{key, fresh};
  if (++table.used * 10 > table.slots.size() * 7) [[unlikely]]
    GrowCountTable(table);
  return fresh;
}

// One worker's counts for the bucket at hand.
struct BucketCounts {
  CountTable owners;                      // owner key -> its number
  CountTable entries_of;                  // (owner number, word) -> its entry
  CountTableOf<std::uint32_t> short_entries;  // the same, where a codec packs (owner, word) in 32 bits
  std::uint32_t all_ones_entry = kNone;       // the entry of the short key of all ones
  PodArray<std::uint32_t> owner_numbers;        // there, by the owner's bits of the key: its number, or kNone
  std::vector<std::uint64_t> owner_keys;  // by number
  PodArray<Prob> entries;                   // in order of first occurrence
  std::size_t records = 0;                // of the bucket at hand; 0 before the first
};

// Empties the counts for a bucket of `records` records. The tables are
// sized for as many keys per record as the bucket before had, and a half
// more: a worker's buckets come from one corpus and are much alike, and a
// table sized for a key a record (which first words, and the pairs of a
// repetitive text, come nowhere near) takes memory the cache cannot hold
// and pages that cost their first touch. The first bucket guesses: an
// owner for every eighth record, an entry for every record. With
// `owner_slots` (the values a short key's owner bits take), the entries are
// keyed in short_entries, not entries_of, and the owners numbered in
// owner_numbers, not the owners table.
void ResetBucketCounts(BucketCounts& counts, std::size_t records, const HashKeys& keys, std::size_t owner_slots = 0);

// A worker's counting arrays keep the memory of the largest bucket so far,
// past this many bytes only while they hold half of it or more
// (TrimBucketCounts): buckets counted busiest first then leave no worker
// holding the room of the busiest beside the lists.
inline constexpr std::size_t kKeptCountBytes = std::size_t{64} << 10;

// Gives back what the tables and the entries hold past twice the bucket
// at hand's, past kKeptCountBytes; the sizes for the next bucket's guess
// stay.
void TrimBucketCounts(BucketCounts& counts);

// The key of an entry in entries_of: its owner (the owner's number, or a
// narrow owner's own key) above the word.
inline std::uint64_t EntryKey(std::uint64_t owner, WordId word) { return (owner << 32) | word; }

// The number of owner_key among the bucket's owners, in order of first
// sight: a new owner takes the next.
inline std::uint32_t NumberOwner(BucketCounts& counts, std::uint64_t owner_key) {
  bool added = false;
  const std::uint32_t owner =
      InternKey(counts.owners, owner_key, static_cast<std::uint32_t>(counts.owner_keys.size()), added);
  if (added) counts.owner_keys.push_back(owner_key);
  return owner;
}

// Asks for the slot where the probe for the entry (owner, word) will start,
// a few records ahead: a bucket's entries fall all over its table, and the
// fetches then overlap the counting. A hint only.
inline void PrefetchEntry(const BucketCounts& counts, std::uint64_t owner, WordId word) {
  if (!counts.entries_of.moved)
    __builtin_prefetch(&counts.entries_of.slots[FirstCountSlot(counts.entries_of, EntryKey(owner, word))]);
}

// Records that word followed the owner, the pair that `key`, 32 bits that
// name it within the bucket, keys in short_entries: as EvalSuccessor. The owner's own bits of the key, `owner_slot`, number it
// with no table: a bucket's owners are few. The one key of all ones, the
// table's free key, has its entry beside the table.
inline void CountShortPair(BucketCounts& counts, std::uint32_t key, std::uint32_t owner_slot, std::uint64_t owner_key,
                           WordId word) {
  const auto fresh = static_cast<std::uint32_t>(counts.entries.size());
  bool added = false;
  std::uint32_t entry = 0;
  if (key != kFreeKeyOf<std::uint32_t>) [[likely]] {
    entry = InternKey(counts.short_entries, key, fresh, added);
  } else {
    added = counts.all_ones_entry == kNone;
    if (added) counts.all_ones_entry = fresh;
    entry = counts.all_ones_entry;
  }
  if (added) {
    std::uint32_t& owner = counts.owner_numbers[owner_slot];
    if (owner == kNone) {
      owner = static_cast<std::uint32_t>(counts.owner_keys.size());
      counts.owner_keys.push_back(owner_key);
    }
    counts.entries.push_back(CreatProb(owner, word));
  }
  ++counts.entries[entry].count;
}

// PrefetchEntry for a pair keyed in short_entries.
inline void PrefetchShortPair(const BucketCounts& counts, std::uint32_t key) {
  if (!counts.short_entries.moved)
    __builtin_prefetch(&counts.short_entries.slots[FirstCountSlot(counts.short_entries, key)]);
}

// Records that word followed the owner; returns its entry. The owner key
// fits in 32 bits (a first word) and keys its entries itself, so that its
// number is looked up only for a new entry.
inline std::uint32_t EvalSuccessor(BucketCounts& counts, std::uint64_t owner_key, WordId word) {
  bool added = false;
  const std::uint32_t entry = InternKey(counts.entries_of, EntryKey(owner_key, word),
                                        static_cast<std::uint32_t>(counts.entries.size()), added);
  if (added) counts.entries.push_back(CreatProb(NumberOwner(counts, owner_key), word));
  ++counts.entries[entry].count;
  return entry;
}

// EvalSuccessor with its most common case inline: a pair the bucket has
// met before, found in the slot its hash starts at, takes one probe and one
// count, as the full path would count them for the guard.
inline void CountSuccessor(BucketCounts& counts, std::uint64_t owner_key, WordId word) {
  // A moved table's SipHash is not taken twice on a miss.
  if (!counts.entries_of.moved) {
    CountTable& table = counts.entries_of;
    const std::uint64_t key = EntryKey(owner_key, word);
    const CountSlot& s = table.slots[FirstCountSlot(table, key)];
    if (s.key == key) {
      table.budget += kProbesPerOp;
      ++table.probes;
      ++counts.entries[s.value].count;
      return;
    }
  }
  EvalSuccessor(counts, owner_key, word);
}
