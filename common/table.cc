#include "common/table.h"

#include <algorithm>
#include <cassert>
#include <cstring>

#include "common/threads.h"

TextHasher MovedHasher(std::uint64_t seed, const SipKey& sip) {
  TextHasher hasher{seed, sip, true};
  for (std::uint64_t i = 0; i < 8; ++i)
    for (std::uint64_t b = 0; b < 256; ++b)
      hasher.tables[i][b] = static_cast<std::uint32_t>(SipHashWord(sip, i << 8 | b) >> 32);
  return hasher;
}

std::uint32_t HashText(const TextHasher& hasher, std::string_view text) {
  if (hasher.moved) {
    if (text.size() < 8) return TabulatedHash(hasher, TextHead(text));
    return static_cast<std::uint32_t>(SipHashBytes(hasher.sip, text.data(), text.size()) >> 32);
  }
  std::uint64_t h = hasher.seed ^ (text.size() * kTextHashMul);
  const char* p = text.data();
  std::size_t n = text.size();
  for (; n >= 8; p += 8, n -= 8) {
    h = (h ^ LoadLittle(p, 8)) * kTextHashMul;
    h ^= h >> 32;
  }
  if (n > 0) h = (h ^ LoadLittle(p, n)) * kTextHashMul;
  return TextHashEnd(h);
}

namespace {

using AtomicKey = std::atomic_ref<std::uint64_t>;

// Ids that may be used in a table of `slots` slots (rule 5): 70% of it.
WordId RoomIn(std::size_t slots) { return static_cast<WordId>(slots * 7 / 10); }

// Places a key into a table of free slots; the keys are distinct, several
// workers may place at once.
void PlaceKey(WordTable& table, std::uint64_t key, std::uint64_t head) {
  for (std::size_t i = WordSlotOf(table, static_cast<std::uint32_t>(key >> 32));; i = NextWordSlot(table, i)) {
    std::uint64_t expected = kEmptyKey;  // keys are distinct: only a free slot takes one
    // Relaxed: the words are all written and the workers that rehash are
    // joined before any reader runs.
    if (AtomicKey(table.slots.Key(i)).compare_exchange_strong(expected, key, std::memory_order_relaxed)) {
      table.slots.SetHead(i, head);
      return;
    }
  }
}

// The table's slots replaced by n free ones, zeroed on `workers`
// (ZeroFresh: the interning reads them before it writes them).
void ResetSlots(WordTable& table, std::size_t n, unsigned workers = 1) {
  table.slots.Reset(n, workers);
}

// A worker takes its next block of ids; false when the table is full.
bool TakeIds(WordTable& table, WordCursor& cursor) {
  // Relaxed: `handed` only counts; no data is published through it.
  const WordId first = table.handed.fetch_add(cursor.take, std::memory_order_relaxed);
  if (static_cast<std::uint64_t>(first) + cursor.take > table.room) {
    table.full.store(true, std::memory_order_relaxed);  // rule 6: a hint
    cursor.lost.emplace_back(first, first + cursor.take);
    return false;
  }
  cursor.next = first;
  cursor.end = first + cursor.take;
  return true;
}

// What comparing a slot whose key has text's hash with text found: the
// same text, or another one, settled by the head or by loading the Word
// and comparing `compared` bytes.
struct Match {
  bool same = false;
  bool loaded = false;
  std::size_t compared = 0;
};

Match CompareText(const WordTable& table, std::size_t slot, std::uint64_t key, std::string_view text,
                  std::uint64_t head) {
  // Relaxed: the head is checked against text alone (rule 4).
  const std::uint64_t slot_head = table.slots.Head(slot);
  std::size_t from = 0;
  if (slot_head != 0) {
    if (slot_head != head) return Match{};
    if (text.size() <= 7) return Match{true};
    from = 7;
  }
  const Word& w = table.words.words[SlotId(key)];  // seen through the acquire of key (rule 3)
  const std::string_view stored = Arena::StoredText(w.stored);
  if (stored.size() != text.size()) return Match{false, true};
  const std::size_t n = text.size() - from;
  return Match{std::memcmp(stored.data() + from, text.data() + from, n) == 0, true, n};
}

// Adds a lookup's work beyond an honest one's to its worker's strain: true
// when that passes the worker's bound, its share of kStrainBound and one
// unit for each kLookupsPerUnit lookups it began, or when another worker
// has flooded the table; the lookup must then stop. A moved table keeps no
// account.
bool Strain(WordTable& table, WordCursor& cursor, std::uint64_t units) {
  if (table.hasher.moved) return false;
  cursor.strain += units;
  // Relaxed: `flooded` is a hint read between batches; the move itself
  // happens between rounds.
  if (cursor.strain <= cursor.strain_share + cursor.lookups / kLookupsPerUnit &&
      !table.flooded.load(std::memory_order_relaxed))
    return false;
  table.flooded.store(true, std::memory_order_relaxed);
  return true;
}

}  // namespace

void InitWordTable(WordTable& table, const HashKeys& keys, bool heads) {
  table.words = Words{};
  table.hasher = TextHasher{keys.text_seed, keys.text, false};
  table.words.arenas.resize(1);
  table.serial = WordCursor{};
  table.serial.arena = &table.words.arenas[0];
  table.handed.store(0);
  table.full.store(false);
  table.flooded.store(false);
  table.strain = 0;
  table.slots.KeepHeads(heads);
  ResetSlots(table, kFirstSlots);
  table.room = RoomIn(table.slots.size());
  table.words.words.resize_for_overwrite(table.room);
  table.words.start_word = InternWord(table, kStartText);
}

WordId FindWord(const WordTable& table, std::string_view text) {
  if (text.data() == nullptr) return table.words.end_word;
  const std::uint32_t hash = HashText(table.hasher, text);
  const std::uint64_t head = TextHead(text);
  for (std::size_t i = WordSlotOf(table, hash);; i = NextWordSlot(table, i)) {
    const std::uint64_t key = table.slots.Key(i);
    if (key == kEmptyKey) return kNone;
    if ((key >> 32) == hash && CompareText(table, i, key, text, head).same) return SlotId(key);
  }
}

WordId InternShared(WordTable& table, WordCursor& cursor, std::string_view text, std::uint32_t hash,
                    std::uint64_t head) {
  const char* copy = nullptr;  // the text in the worker's arena, once made
  std::size_t slots = 0;
  bool honest_miss = true;  // the first other text of the same hash that its head settles is free
  for (std::size_t i = WordSlotOf(table, hash);; i = NextWordSlot(table, i)) {
    ++cursor.slots;
    if (++slots > kFreeSlots && Strain(table, cursor, 1)) return kNone;
    std::uint64_t& slot_key = table.slots.Key(i);
    std::uint64_t key = AtomicKey(slot_key).load(std::memory_order_acquire);  // rule 3
    while (key == kEmptyKey) {
      if (cursor.next == cursor.end && !TakeIds(table, cursor)) return kNone;
      const WordId id = cursor.next;
      if (copy == nullptr) copy = cursor.arena->StoreText(text);
      table.words.words[id] = Word{copy};
      // Release publishes the Word with the key (rule 3); acquire, when
      // another worker took the slot first, sees that worker's Word.
      if (AtomicKey(slot_key).compare_exchange_strong(key, SlotKey(hash, id), std::memory_order_acq_rel,
                                                      std::memory_order_acquire)) {
        table.slots.SetHead(i, head);  // rule 4
        ++cursor.next;
        if (std::memchr(text.data(), '\n', text.size())) cursor.line_feed = true;
        return id;
      }
      // Another worker took the slot; `key` is now its key, and the id
      // written above stays this worker's for its next text.
    }
    if ((key >> 32) != hash) continue;
    const Match match = CompareText(table, i, key, text, head);
    if (match.same) return SlotId(key);
    // Another text of the same hash: the guard's signal (common/hash.h).
    if (match.loaded) {
      ++cursor.loaded;
      cursor.compared += match.compared;
    } else if (honest_miss) {
      honest_miss = false;
      continue;
    }
    if (Strain(table, cursor, match.loaded ? 2 + (match.compared + 7) / 8 : 1)) return kNone;
  }
}

WordId InternWord(WordTable& table, std::string_view text) {
  assert(!table.slots.empty() && "no texts are entered after interning has ended");
  Words& words = table.words;
  if (text.data() == nullptr) {
    if (words.end_word != kNone) return words.end_word;
    // The end word takes an id but no slot: no text finds it.
    while (table.serial.next == table.serial.end && !TakeIds(table, table.serial)) GrowWordIndex(table, 1, 1);
    words.end_word = table.serial.next++;
    words.words[words.end_word] = Word{nullptr};
    return words.end_word;
  }
  ++table.serial.lookups;
  for (;;) {
    const WordId id =
        InternShared(table, table.serial, text, HashText(table.hasher, text), TextHead(text));
    words.has_line_feed |= table.serial.line_feed;
    if (id != kNone) return id;
    GrowWordIndex(table, 1, 1);
  }
}

void AddWorkers(WordTable& table, unsigned workers, std::size_t more) {
  if (table.words.arenas.size() < workers) {
    table.words.arenas.resize(workers);
    table.serial.arena = &table.words.arenas[0];
  }
  GrowWordIndex(table, more, workers);
}

void GrowWordIndex(WordTable& table, std::size_t more, unsigned workers) {
  const std::size_t handed = table.handed.load();
  std::size_t n = table.slots.size();
  if (RoomIn(n) < handed + more) {
    n = std::max(n + n / 4, (handed + more) * 10 / 7 + 1);
    while (RoomIn(n) < handed + more) ++n;
  }
  // A flooded table moves to SipHash, each key rehashed from its
  // Word's text.
  const bool move = table.flooded.load() && !table.hasher.moved;
  if (move) table.hasher = MovedHasher(table.hasher.seed, table.hasher.sip);
  if (n != table.slots.size() || move) {
    WordSlots old = std::move(table.slots);
    table.slots.KeepHeads(old.heads());
    ResetSlots(table, n, workers);
    // Every worker rehashes its shares of the old slots, and gives each
    // share's pages back once it is moved: its keys land in the matching
    // share of the new slots (rule 6), whose pages are touched as the old
    // ones go.
    const std::size_t pieces = std::max<std::size_t>(workers > 1 ? std::size_t{workers} * 4 : 1,
                                                     old.size() * kHeadedSlotBytes >> 22);
    ForEachPiece(workers, pieces, [&](unsigned, std::size_t piece) {
      const std::size_t from = old.size() * piece / pieces, to = old.size() * (piece + 1) / pieces;
      for (std::size_t k = from; k < to; ++k) {
        std::uint64_t key = old.Key(k);
        if (key == kEmptyKey) continue;
        if (move) key = SlotKey(HashText(table.hasher, WordText(table.words, SlotId(key))), SlotId(key));
        PlaceKey(table, key, old.Head(k));
      }
      old.GiveBack(from, to);
    });
  }
  table.room = RoomIn(table.slots.size());
  if (table.words.words.size() < table.room) table.words.words.resize_for_overwrite(table.room);
  table.full.store(false);
  table.flooded.store(false);
}

void ReleaseIds(WordTable& table, WordCursor& cursor) {
  PodArray<Word>& words = table.words.words;
  cursor.lost.emplace_back(cursor.next, cursor.end);
  for (const auto& [from, to] : cursor.lost)
    for (WordId id = from; id < to && id < words.size(); ++id) words[id] = Word{nullptr};
  cursor.lost.clear();
  cursor.next = cursor.end = 0;
}

Words EndInterning(WordTable& table) {
  ReleaseIds(table, table.serial);
  table.slots.Free();
  Words out = std::move(table.words);
  const std::size_t handed = table.handed.load();
  out.words.resize_zeroed(handed < out.words.size() ? handed : out.words.size());
  out.words.shrink_to_fit();
  return out;
}
