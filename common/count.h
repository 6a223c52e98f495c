// The count stage: one bucket's records counted in a worker's own tables,
// which stay in its cache. An owner is what a list belongs to: a first word
// (first order) or a pair context (second order), given as a 64-bit key.
// The first time the bucket meets an owner, or an (owner, word) pair, is the
// first time the corpus has it, so owners and each owner's entries come out
// in order of first occurrence.
//
// Names: FindOrAdd* finds a key in a table or adds it (FindOrAddKey,
// FindOrAddOwner); Count*Successor finds or adds an (owner, word) entry
// and counts it: CountSuccessor is the one way, and its two fast paths
// each say below what they bought; Prefetch*Successor asks for an entry's
// slot ahead. CountAndLayOut, at the end, counts a whole bucket or part
// with them and lays its lists out.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "common/arena.h"
#include "common/deal.h"
#include "common/hash.h"
#include "common/layout.h"
#include "common/list_room.h"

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
inline std::uint32_t FindOrAddKey(CountTableOf<Key>& table, Key key, std::uint32_t fresh, bool& added) {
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
inline std::uint32_t FindOrAddOwner(BucketCounts& counts, std::uint64_t owner_key) {
  bool added = false;
  const std::uint32_t owner =
      FindOrAddKey(counts.owners, owner_key, static_cast<std::uint32_t>(counts.owner_keys.size()), added);
  if (added) counts.owner_keys.push_back(owner_key);
  return owner;
}

// Asks for the slot where the probe for the entry (owner, word) will start,
// a few records ahead: a bucket's entries fall all over its table, and the
// fetches then overlap the counting. A hint only.
inline void PrefetchSuccessor(const BucketCounts& counts, std::uint64_t owner, WordId word) {
  if (!counts.entries_of.moved)
    __builtin_prefetch(&counts.entries_of.slots[FirstCountSlot(counts.entries_of, EntryKey(owner, word))]);
}

// Records that word followed the owner, the pair that `key`, 32 bits that
// name it within the bucket, keys in short_entries: CountSuccessor for
// a codec whose stored record is its own 32-bit key. The owner's own bits
// of the key, `owner_slot`, number it with no table: a bucket's owners are
// few. The one key of all ones, the table's free key, has its entry beside
// the table. It buys 8-byte slots and no owner table: on one CPU and the
// diverse 100 MB corpus the counting went from 710 to 601 ms.
inline void CountShortSuccessor(BucketCounts& counts, std::uint32_t key, std::uint32_t owner_slot,
                                std::uint64_t owner_key, WordId word) {
  const auto fresh = static_cast<std::uint32_t>(counts.entries.size());
  bool added = false;
  std::uint32_t entry = 0;
  if (key != kFreeKeyOf<std::uint32_t>) [[likely]] {
    entry = FindOrAddKey(counts.short_entries, key, fresh, added);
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

// PrefetchSuccessor for a pair keyed in short_entries.
inline void PrefetchShortSuccessor(const BucketCounts& counts, std::uint32_t key) {
  if (!counts.short_entries.moved)
    __builtin_prefetch(&counts.short_entries.slots[FirstCountSlot(counts.short_entries, key)]);
}

// Records that word followed the owner; returns its entry. The owner key
// fits in 32 bits (a first word) and keys its entries itself, so that its
// number is looked up only for a new entry.
inline std::uint32_t CountSuccessor(BucketCounts& counts, std::uint64_t owner_key, WordId word) {
  bool added = false;
  const std::uint32_t entry = FindOrAddKey(counts.entries_of, EntryKey(owner_key, word),
                                        static_cast<std::uint32_t>(counts.entries.size()), added);
  if (added) counts.entries.push_back(CreatProb(FindOrAddOwner(counts, owner_key), word));
  ++counts.entries[entry].count;
  return entry;
}

// CountSuccessor with its most common case inline: a pair the bucket has
// met before, found in the slot its hash starts at, takes one probe and one
// count, as the full path would count them for the guard. The call's entry
// and exit were a third of the counting's instructions for such a pair (3%
// fewer instructions in all on the first 1 MB of a real book, one thread;
// the count stage 3-9% faster at 100 MB on one thread).
inline void CountSuccessorQuick(BucketCounts& counts, std::uint64_t owner_key, WordId word) {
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
  CountSuccessor(counts, owner_key, word);
}

// A bucket counted in tables (CountAndLayOut), laid out: its owners' lists,
// contiguous, in `lists` (a view: a block owns its memory); owner o's keyed
// owner_keys[o] and lying at spans[o]. Where the counting was told each
// record's place, first[i] is the place of the record that first brought
// the entry laid out at i.
struct CountedBucket {
  PodView<Successor> lists;
  std::vector<ListSpan> spans;
  const std::vector<std::uint64_t>* owner_keys = nullptr;
  Successor* laid = nullptr;  // where the lists were laid out
  std::vector<std::uint32_t> first;
  // The counting's own, kept from bucket to bucket: each entry's first
  // record's place in the order the entries were met, and each owner's next
  // place in the lay-out.
  std::vector<std::uint32_t> met_first;
  std::vector<std::uint32_t> next_place;
};

// One worker's scratch for counting buckets: `unpacked` holds a few
// thousand records of the bucket at hand as they were cut, where the codec
// packs them; `lists` the lists of a part laid out in the scratch.
template <class Record>
struct CountScratch {
  BucketCounts counts;
  CountedBucket counted;
  PodArray<Record> unpacked;
  PodArray<Successor> lists;
};

// Gives back what a worker's counting keeps from bucket to bucket past
// twice what the bucket at hand took (TrimBucketCounts).
template <class Record>
void TrimCountScratch(CountScratch<Record>& scratch) {
  TrimBucketCounts(scratch.counts);
  if (scratch.lists.capacity() * sizeof(Successor) > kKeptCountBytes &&
      scratch.lists.capacity() > 2 * scratch.lists.size())
    scratch.lists.shrink_to_fit();
}

// Counts m records of a bucket into counts, each record's table slot asked
// for kAhead records ahead (a bucket's entries fall all over its table,
// and the fetches then overlap the counting): by the codec's 32-bit key of
// the stored record where `short_keys`, else by owner and word.
template <class Order, class Codec>
void CountChunk(BucketCounts& counts, const typename Codec::Stored* stored, const typename Order::Record* records,
                std::size_t m, const Codec& codec, bool short_keys) {
  constexpr std::size_t kAhead = 8;
  if constexpr (Codec::kShortKeys) {
    if (short_keys) {
      for (std::size_t i = 0; i < m; ++i) {
        if (i + kAhead < m) PrefetchShortSuccessor(counts, codec.ShortKey(stored[i + kAhead]));
        const std::uint32_t key = codec.ShortKey(stored[i]);
        CountShortSuccessor(counts, key, codec.OwnerSlot(key), Order::OwnerOf(records[i]), Order::WordOf(records[i]));
      }
      return;
    }
  }
  for (std::size_t i = 0; i < m; ++i) {
    if (i + kAhead < m)
      PrefetchSuccessor(counts, Order::OwnerOf(records[i + kAhead]), Order::WordOf(records[i + kAhead]));
    CountSuccessorQuick(counts, Order::OwnerOf(records[i]), Order::WordOf(records[i]));
  }
}

// The entry counted last, carried from chunk to chunk.
struct LastEntry {
  std::uint64_t owner = kFreeKey;
  WordId word = 0;
  std::uint32_t entry = 0;
};

// Counts m records of a hub's part into counts, where `from` gives each
// record's place among its group's records: `met` gets, for each new
// entry, its first record's place. Such a part may hold one entry's
// records only (a phrase said over and over): a record that repeats the
// one before is counted with no probe.
template <class Order>
void CountChunkKeepingFirsts(BucketCounts& counts, const typename Order::Record* records, std::size_t m,
                             const std::uint32_t* from, std::vector<std::uint32_t>& met, LastEntry& last) {
  for (std::size_t i = 0; i < m; ++i) {
    const std::uint64_t owner = Order::OwnerOf(records[i]);
    const WordId word = Order::WordOf(records[i]);
    if (owner == last.owner && word == last.word) {
      ++counts.entries[last.entry].count;
      continue;
    }
    last = LastEntry{owner, word, CountSuccessor(counts, owner, word)};
    if (counts.entries.size() > met.size()) met.push_back(from[i]);
  }
}

// counted.first: for each laid-out entry, the place of its first record,
// from counted.met_first (by the order the entries were met), as the
// lay-out placed the entries: each owner's in order.
inline void LayOutFirstPlaces(const BucketCounts& counts, CountedBucket& counted) {
  std::vector<std::uint32_t>& first = counted.first;
  first.resize(counts.entries.size());
  std::vector<std::uint32_t>& next = counted.next_place;
  next.resize(counted.spans.size());
  for (std::size_t o = 0; o < counted.spans.size(); ++o) next[o] = counted.spans[o].begin;
  for (std::size_t e = 0; e < counts.entries.size(); ++e)
    first[next[counts.entries[e].owner]++] = counted.met_first[e];
}

// Counts bucket b's stored records[0 .. n) into scratch.counts and lays them
// out, spans in scratch.counted; returns how many entries the lists hold.
// The lists go in the records' own memory (no more than a record per
// entry: where the codec keeps lists in place, a bucket's room,
// Codec::Room, holds an entry a record), or in the room `arena` gives, or
// in the scratch (`in_scratch`: a hub's part whose records are smaller than
// an entry, lying side by side with the next part's); scratch.counted.laid
// is where. Packed records are unpacked into the scratch a few thousand at
// a time, and counted from there. With `from` (each record's place among
// its group's records), scratch.counted.first gets, for each laid-out
// entry, the place of its first record.
template <class Order, class Codec>
std::size_t CountAndLayOut(typename Codec::Stored* stored, std::size_t n, const Codec& codec, std::size_t b,
                           const HashKeys& keys, CountScratch<typename Order::Record>& scratch,
                           const std::uint32_t* from = nullptr, bool in_scratch = false, ListArena* arena = nullptr) {
  BucketCounts& counts = scratch.counts;
  // A pair the codec names in 32 bits is keyed by them, and its first word
  // numbered by its own bits of them (one of owner_slots), where its part
  // needs no first records.
  std::size_t owner_slots = 0;
  if constexpr (Codec::kShortKeys)
    if (from == nullptr) owner_slots = codec.OwnerSlots();
  ResetBucketCounts(counts, n, keys, owner_slots);
  CountedBucket& counted = scratch.counted;
  counted.met_first.clear();
  LastEntry last;
  for (std::size_t at = 0; at < n; at += kCutIds) {
    const std::size_t m = std::min(kCutIds, n - at);
    const typename Order::Record* records = nullptr;
    if constexpr (Codec::kPacked) {
      scratch.unpacked.resize_for_overwrite(m);
      for (std::size_t i = 0; i < m; ++i) scratch.unpacked[i] = codec.Unpack(stored[at + i], b);
      records = scratch.unpacked.data();
    } else {
      records = stored + at;
    }
    if (from == nullptr)
      CountChunk<Order>(counts, stored + at, records, m, codec, owner_slots > 0);
    else
      CountChunkKeepingFirsts<Order>(counts, records, m, from + at, counted.met_first, last);
  }
  if (arena != nullptr) {
    counted.laid = arena->Take(counts.entries.size());
  } else if (in_scratch) {
    scratch.lists.resize_for_overwrite(counts.entries.size());
    counted.laid = scratch.lists.data();
  } else {
    counted.laid = reinterpret_cast<Successor*>(stored);
  }
  LayOutLists(counts.entries.data(), counts.entries.size(), counts.owner_keys.size(), counted.laid, counted.spans);
  if (from != nullptr) LayOutFirstPlaces(counts, counted);
  counted.owner_keys = &counts.owner_keys;
  return counts.entries.size();
}
