// The word table: the hash index the tokenize-and-intern stage enters every
// token text into, giving each distinct text one WordId. It is a builder:
// it owns the words while they are made, and EndInterning hands the model
// its Words (common/words.h) and drops the rest, the slots, cursors and
// atomics that only building needs.
//
// Several workers enter texts at once, lock-free. The protocol:
//  1. A slot is free while its key is kEmptyKey (0). Keys change only by
//     rule 2 while workers run; the slots are replaced only between rounds
//     (rule 6), when no worker runs.
//  2. A worker claims a free slot with one compare-and-swap of its key to
//     (hash, id + 1); a key, once set, names the same word until the slots
//     are replaced.
//  3. The claiming worker writes words[id] before the swap, which releases
//     it; a reader loads a key with acquire, so a reader that sees a key
//     sees its Word.
//  4. `head` (the text's first seven bytes and length) is written by the
//     claiming worker just after the swap. A reader may find it still 0:
//     it then compares the Word's whole text (SameText). A text of at least
//     one byte has a head other than 0.
//  5. Ids come from `handed` in blocks (kIdBlock a worker). A block is used
//     only if it lies wholly below `room`, 70% of the slots, so no id
//     reaches `room`: the slots are never more than 70% taken, and `words`
//     (sized to `room`) holds every id. A block refused so is lost (its ids
//     name no word) and `full` is set.
//  6. `full` is a hint: workers check it between batches so that the round
//     ends soon after the table fills; one that misses it is refused at its
//     next block anyway. Between rounds the flow grows the slots
//     (GrowWordIndex), which sets a new `room` and clears `full`.
//     The slots may be any number: a hash's first slot is its place among
//     them scaled (WordSlotOf), so the table is sized to what the corpus
//     needs, not to a power of two, and grows by a quarter at least. The
//     keys lie in the order of their hashes, so the old slots are moved a
//     share at a time, each share's pages given back once it is moved: the
//     old and the new slots never stand whole side by side.
//  7. The hasher changes only between rounds. A lookup that takes its
//     worker's strain past the worker's bound (common/hash.h) sets
//     `flooded` and stops where it stands, the text not entered; between
//     rounds GrowWordIndex moves the table to SipHash, rehashing every
//     slot from its Word's text, and clears `flooded`.
#pragma once

#include <atomic>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "common/arena.h"
#include "common/hash.h"
#include "common/words.h"

// A slot: `key` is the text's hash in the high half and its id + 1 in the
// low half (kEmptyKey, 0: free, so that a new table of zero pages needs no
// filling), `head` is TextHead of the text, so that a text of up to seven
// bytes is settled by the slot alone.
//
// The slots lie in one array of 64-bit words, a slot's key and then its
// head; a table may keep no heads (KeepHeads(false)), its slots its keys
// alone, each half the bytes, every head read as 0 (not yet written, rule
// 4), so that a text found is compared through its Word. That is the
// windowed build's table, which stands beside the build's windows within
// its memory budget: on the diverse 100 MB corpus its slots take 12.7
// bytes a word, not 25.4, of the 45.6 the table takes a word.
class WordSlots {
 public:
  std::size_t size() const { return n_; }
  bool empty() const { return n_ == 0; }
  bool heads() const { return shift_ != 0; }
  std::uint64_t& Key(std::size_t i) { return cells_[i << shift_]; }
  std::uint64_t Key(std::size_t i) const { return cells_[i << shift_]; }
  const void* At(std::size_t i) const { return cells_.data() + (i << shift_); }
  // The head of slot i, a relaxed atomic load (rule 4); 0 where the table
  // keeps none.
  std::uint64_t Head(std::size_t i) const {
    return shift_ == 0 ? 0
                       : std::atomic_ref<const std::uint64_t>(cells_[2 * i + 1]).load(std::memory_order_relaxed);
  }
  void SetHead(std::size_t i, std::uint64_t head) {
    if (shift_ != 0) std::atomic_ref<std::uint64_t>(cells_[2 * i + 1]).store(head, std::memory_order_relaxed);
  }
  // Whether the slots hold heads; set before they are made.
  void KeepHeads(bool keep) { shift_ = keep ? 1 : 0; }
  // n free slots, zeroed on `workers`.
  void Reset(std::size_t n, unsigned workers) {
    cells_.assign_zeroed(n << shift_, workers);
    n_ = n;
  }
  // Slots [from, to) are read for good: their pages go back.
  void GiveBack(std::size_t from, std::size_t to) {
    GiveBackPages(cells_.data() + (from << shift_), ((to - from) << shift_) * sizeof(std::uint64_t));
  }
  void Free() {
    cells_.clear_and_free();
    n_ = 0;
  }

 private:
  PodArray<std::uint64_t> cells_;
  std::size_t n_ = 0;
  unsigned shift_ = 1;  // a slot's words, as a power of two
};
// The bytes of a slot that keeps its head.
inline constexpr std::size_t kHeadedSlotBytes = 2 * sizeof(std::uint64_t);
inline constexpr std::uint64_t kEmptyKey = 0;
inline std::uint64_t SlotKey(std::uint32_t hash, WordId id) { return (std::uint64_t{hash} << 32) | (id + 1u); }
inline WordId SlotId(std::uint64_t key) { return static_cast<WordId>(key) - 1u; }

// What one worker needs to enter texts: its block of ids and its arena.
// A cache line of its own: workers' cursors lie side by side, and each is
// written on every new text.
struct alignas(64) WordCursor {
  // Past the inline case of InternSharedFast, for tests: the slots looked
  // at, and the Words loaded and bytes compared for texts other than the
  // one sought.
  std::uint64_t slots = 0;
  std::uint64_t loaded = 0;
  std::uint64_t compared = 0;
  // The guard's account (common/hash.h): the units this worker charged,
  // the lookups it began, and its share of kStrainBound.
  std::uint64_t strain = 0;
  std::uint64_t lookups = 0;
  std::uint64_t strain_share = kStrainBound;
  WordId next = 0;  // the next id of its block
  WordId end = 0;   // past its block
  WordId take = 1;  // ids per block
  Arena* arena = nullptr;
  bool line_feed = false;  // a text it entered holds a line feed
  std::vector<std::pair<WordId, WordId>> lost;  // blocks refused when the table was full
};

// Ids a worker takes at a time: few enough to leave few unused, many enough
// that workers seldom meet on the shared counter.
inline constexpr WordId kIdBlock = 64;

// How a table hashes its texts: the fast seeded hash, or, once the guard
// has moved it, SipHash-1-3 for a text of eight bytes or more and simple
// tabulation for a shorter one: its bytes and length as eight characters,
// each choosing one of 256 random values from a table of its own, the eight
// values xored. The tables are drawn from the SipHash key, so a corpus cannot
// know them; and whatever the texts, such a hash keeps a linear-probing
// table's expected probes constant (Patrascu and Thorup, "The power of
// simple tabulation hashing"), at a few loads from 8 KiB, where SipHash
// would cost a cheap token more than its interning.
struct TextHasher {
  std::uint64_t seed = 0;
  SipKey sip;
  bool moved = false;
  std::uint32_t tables[8][256] = {};  // once moved
};

// The hasher of a moved table: SipHash under sip, and tables drawn from it.
TextHasher MovedHasher(std::uint64_t seed, const SipKey& sip);

// A text of fewer than eight bytes, given as `bytes` with its length n in
// the top byte, by the moved hasher's tables.
inline std::uint32_t TabulatedHash(const TextHasher& hasher, std::uint64_t word) {
  std::uint32_t h = 0;
  for (int i = 0; i < 8; ++i) h ^= hasher.tables[i][(word >> (8 * i)) & 0xFF];
  return h;
}

struct WordTable {
  Words words;             // words.words sized to `room`; arenas, one per worker
  TextHasher hasher;       // changed only between rounds (rule 7)
  WordSlots slots;          // any size from kFirstSlots on
  WordCursor serial;       // for texts entered one at a time
  alignas(64) std::atomic<WordId> handed{0};  // ids taken so far, refused blocks too
  WordId room = 0;                            // ids may be used below this
  alignas(64) std::atomic<bool> full{false};  // a block was refused (a hint)
  std::atomic<bool> flooded{false};           // a worker's strain passed its bound
  // The strain the workers of InternCorpus charged, all together, added as
  // each is released: a record, which no lookup reads.
  std::uint64_t strain = 0;
};

// The slots of a new table.
inline constexpr std::size_t kFirstSlots = 1024;

// The slot a hash starts probing at: hash / 2^32 of the way through the
// slots, so that keys lie in the order of their hashes.
inline std::size_t WordSlotOf(const WordTable& table, std::uint32_t hash) {
  return static_cast<std::size_t>((std::uint64_t{hash} * table.slots.size()) >> 32);
}

// The slot probed after slot i: the next, the first after the last.
inline std::size_t NextWordSlot(const WordTable& table, std::size_t i) {
  return i + 1 == table.slots.size() ? 0 : i + 1;
}

// The hash a table gives text: the fast seeded hash, or, once moved, the
// top half of SipHash-1-3 or the tabulated hash of a short text.
std::uint32_t HashText(const TextHasher& hasher, std::string_view text);

// A text's first seven bytes and, in the eighth, its length, or 0xFF for a
// longer text: equal heads of short texts mean equal texts.
inline std::uint64_t TextHead(std::string_view text) {
  const std::size_t n = text.size() < 7 ? text.size() : 7;
  std::uint64_t head = static_cast<std::uint64_t>(text.size() <= 7 ? text.size() : 0xFF) << 56;
  for (std::size_t i = 0; i < n; ++i)
    head |= static_cast<std::uint64_t>(static_cast<unsigned char>(text[i])) << (8 * i);
  return head;
}

// The fast hash's multiplier and its last mix, shared by HashText and
// HashAndHead.
inline constexpr std::uint64_t kTextHashMul = 0x9E3779B97F4A7C15ull;
inline std::uint32_t TextHashEnd(std::uint64_t h) {
  h ^= h >> 29;
  h *= 0xBF58476D1CE4E5B9ull;
  return static_cast<std::uint32_t>(h >> 32);
}

// HashText and TextHead of the n >= 1 bytes at p, which must be followed by
// at least 8 - n readable bytes (a token of the corpus, whose buffer ends in
// padding): a short text is read with one load. Inline: it runs once a
// token.
inline void HashAndHead(const TextHasher& hasher, const char* p, std::size_t n, std::uint32_t& hash,
                        std::uint64_t& head) {
  const std::uint64_t first = LoadLittle(p, 8);
  if (n >= 8) {
    head = (first & 0x00FFFFFFFFFFFFFFull) | (std::uint64_t{0xFF} << 56);
    hash = HashText(hasher, std::string_view(p, n));
    return;
  }
  // The same values as TextHead and HashText, from the one load.
  const std::uint64_t bytes = first & ((std::uint64_t{1} << (8 * n)) - 1);
  head = bytes | (std::uint64_t{n} << 56);
  hash = hasher.moved ? TabulatedHash(hasher, head)
                      : TextHashEnd(((hasher.seed ^ (n * kTextHashMul)) ^ bytes) * kTextHashMul);
}

// An empty table whose texts hash under keys, with the start token entered;
// its slots keep heads unless not `heads`.
void InitWordTable(WordTable& table, const HashKeys& keys, bool heads = true);

// The id of text's word, or kNone. kEndText finds the end word, if entered.
WordId FindWord(const WordTable& table, std::string_view text);

// Find or add, one text at a time: the id of text's Word, created on first
// sight; grows the slots as needed. REQUIRES: no worker is entering texts.
WordId InternWord(WordTable& table, std::string_view text);

// Find or add for a worker: kNone when the table is full or flooded, and
// the worker must stop until GrowWordIndex has run; the text is then not
// entered.
WordId InternShared(WordTable& table, WordCursor& cursor, std::string_view text, std::uint32_t hash,
                    std::uint64_t head);

// InternShared with its most common case inline: a text of up to seven
// bytes found in the slot its hash starts at, whose head settles it
// (rule 4). Any other text goes to InternShared.
inline WordId InternSharedFast(WordTable& table, WordCursor& cursor, std::string_view text, std::uint32_t hash,
                               std::uint64_t head) {
  if (text.size() <= 7 && table.slots.heads()) {
    const std::size_t i = WordSlotOf(table, hash);
    const std::uint64_t key = std::atomic_ref<std::uint64_t>(table.slots.Key(i)).load(std::memory_order_acquire);  // rule 3
    if (key != kEmptyKey && (key >> 32) == hash && table.slots.Head(i) == head) return SlotId(key);
  }
  return InternShared(table, cursor, text, hash, head);
}

// Gives the table an arena for each of `workers` workers and room for at
// least `more` texts. REQUIRES: no worker is entering texts.
void AddWorkers(WordTable& table, unsigned workers, std::size_t more);

// Makes room for at least `more` texts beyond the ids taken, rehashing on
// `workers` threads, by SipHash when `flooded`; clears `full` and
// `flooded`. The slots grow by a quarter at least: growth costs a linear
// time in all. REQUIRES: no worker is entering texts.
void GrowWordIndex(WordTable& table, std::size_t more, unsigned workers);

// Marks the ids of cursor that no word took (its block's unused tail, and
// the blocks refused it) as naming no word.
void ReleaseIds(WordTable& table, WordCursor& cursor);

// Ends interning: the words, trimmed to the ids taken, go to the model;
// the slots are freed. REQUIRES: every worker's ids released.
Words EndInterning(WordTable& table);

