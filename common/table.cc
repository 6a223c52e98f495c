#include "common/table.h"

#include <cassert>
#include <cstring>

#include "common/threads.h"

std::uint32_t hashpjw(std::string_view text) {
  if (text.data() == nullptr) return 0;
  std::uint32_t h = 0;
  for (char ch : text) {
    if (ch == '\0') break;
    const auto c = static_cast<std::int8_t>(ch);
    h = (h << 4) + static_cast<std::uint32_t>(static_cast<std::int32_t>(c));
    const std::uint32_t g = h & 0xF0000000u;
    if (g != 0) {
      h ^= g >> 24;
      h ^= g;
    }
  }
  return h % 1009;
}

namespace {

constexpr std::uint64_t kHashMul = 0x9E3779B97F4A7C15ull;

std::uint32_t HashEnd(std::uint64_t h) {
  h ^= h >> 29;
  h *= 0xBF58476D1CE4E5B9ull;
  return static_cast<std::uint32_t>(h >> 32);
}

}  // namespace

std::uint32_t HashText(std::string_view text) {
  std::uint64_t h = text.size() * kHashMul;
  const char* p = text.data();
  std::size_t n = text.size();
  while (n >= 8) {
    std::uint64_t chunk;
    std::memcpy(&chunk, p, 8);
    h = (h ^ chunk) * kHashMul;
    h ^= h >> 32;
    p += 8;
    n -= 8;
  }
  if (n > 0) {
    std::uint64_t chunk = 0;
    std::memcpy(&chunk, p, n);
    h = (h ^ chunk) * kHashMul;
  }
  return HashEnd(h);
}

void HashAndHead(const char* p, std::size_t n, std::uint32_t& hash, std::uint64_t& head) {
  std::uint64_t first;
  std::memcpy(&first, p, 8);
  if (n >= 8) {
    head = (first & 0x00FFFFFFFFFFFFFFull) | (std::uint64_t{0xFF} << 56);
    hash = HashText(std::string_view(p, n));
    return;
  }
  // The same values as TextHead and HashText, from the one load.
  const std::uint64_t bytes = first & ((std::uint64_t{1} << (8 * n)) - 1);
  head = bytes | (std::uint64_t{n} << 56);
  hash = HashEnd(((n * kHashMul) ^ bytes) * kHashMul);
}

namespace {

using AtomicKey = std::atomic_ref<std::uint64_t>;

// Ids that may be handed out before a table of `slots` slots must grow: 70%
// of it, less what workers that have not yet seen `full` may still take.
WordId RoomIn(std::size_t slots, unsigned workers) {
  const std::size_t reserve = std::size_t{2} * workers * kIdBlock;
  const std::size_t fill = slots * 7 / 10;
  return static_cast<WordId>(fill > reserve ? fill - reserve : 0);
}

// Places a key into a table of free slots; the keys are distinct, several
// workers may place at once.
void PlaceKey(WordIndex& index, std::uint64_t key, std::uint64_t head) {
  const std::size_t mask = index.slots.size() - 1;
  for (std::size_t i = WordSlotOf(index, static_cast<std::uint32_t>(key >> 32));; i = (i + 1) & mask) {
    std::uint64_t expected = kEmptyKey;  // keys are distinct: only a free slot takes one
    if (AtomicKey(index.slots[i].key).compare_exchange_strong(expected, key, std::memory_order_relaxed)) {
      index.slots[i].head = head;
      return;
    }
  }
}

void ResetSlots(WordIndex& index, unsigned bits) {
  index.slots.assign_zeroed(std::size_t{1} << bits);
  index.slot_bits = bits;
}

// A worker takes its next block of ids; false when the table is full.
bool TakeIds(WordIndex& index, WordCursor& cursor) {
  const WordId first = index.handed.fetch_add(cursor.take, std::memory_order_relaxed);
  if (static_cast<std::uint64_t>(first) + cursor.take > index.room) {
    index.full.store(true, std::memory_order_relaxed);
    cursor.lost.emplace_back(first, first + cursor.take);
    return false;
  }
  cursor.next = first;
  cursor.end = first + cursor.take;
  return true;
}

bool SameText(const WordIndex& index, const WordSlot& slot, std::uint64_t key, std::string_view text,
              std::uint64_t head) {
  const std::uint64_t slot_head = std::atomic_ref<const std::uint64_t>(slot.head).load(std::memory_order_relaxed);
  std::size_t from = 0;
  if (slot_head != 0) {  // 0: not yet written by the worker that claimed the slot
    if (slot_head != head) return false;
    if (text.size() <= 7) return true;
    from = 7;
  }
  const Word& w = index.words[SlotId(key)];
  return w.len == text.size() && std::memcmp(w.text + from, text.data() + from, text.size() - from) == 0;
}

}  // namespace

void InitHashTable(HashTable& table) {
  WordIndex& index = table.words;
  index.words.clear_and_free();
  index.arenas.clear();
  index.arenas.resize(1);
  index.serial = WordCursor{};
  index.serial.arena = &index.arenas[0];
  index.end_word = kNone;
  index.has_line_feed = false;
  index.handed.store(0);
  index.full.store(false);
  ResetSlots(index, 10);
  index.room = RoomIn(index.slots.size(), 1);
  index.words.resize_for_overwrite(index.room);
  table.succ.reset();
  table.pairs.reset();
  table.start_word = InternWord(table, kStartText);
}

WordId FindWord(const HashTable& table, std::string_view text) {
  const WordIndex& index = table.words;
  if (text.data() == nullptr) return index.end_word;
  if (index.slots.empty()) {  // interning has ended
    for (WordId id = 0; id < index.words.size(); ++id)
      if (index.words[id].text && WordText(table, id) == text) return id;
    return kNone;
  }
  const std::uint32_t hash = HashText(text);
  const std::uint64_t head = TextHead(text);
  const std::size_t mask = index.slots.size() - 1;
  for (std::size_t i = WordSlotOf(index, hash);; i = (i + 1) & mask) {
    const WordSlot& s = index.slots[i];
    if (s.key == kEmptyKey) return kNone;
    if ((s.key >> 32) == hash && SameText(index, s, s.key, text, head)) return SlotId(s.key);
  }
}

WordId InternShared(WordIndex& index, WordCursor& cursor, std::string_view text, std::uint32_t hash,
                    std::uint64_t head) {
  const std::size_t mask = index.slots.size() - 1;
  const char* copy = nullptr;  // the text in the worker's arena, once made
  for (std::size_t i = WordSlotOf(index, hash);; i = (i + 1) & mask) {
    WordSlot& s = index.slots[i];
    std::uint64_t key = AtomicKey(s.key).load(std::memory_order_acquire);
    while (key == kEmptyKey) {
      if (cursor.next == cursor.end && !TakeIds(index, cursor)) return kNone;
      const WordId id = cursor.next;
      if (copy == nullptr) copy = cursor.arena->InternText(text);
      index.words[id] = Word{copy, static_cast<std::uint32_t>(text.size())};
      // Publishes the Word with the key: a reader that sees the key sees it.
      if (AtomicKey(s.key).compare_exchange_strong(key, SlotKey(hash, id),
                                                   std::memory_order_acq_rel, std::memory_order_acquire)) {
        std::atomic_ref<std::uint64_t>(s.head).store(head, std::memory_order_relaxed);
        ++cursor.next;
        if (std::memchr(text.data(), '\n', text.size())) cursor.line_feed = true;
        return id;
      }
      // Another worker took the slot; `key` is now its key.
    }
    if ((key >> 32) == hash && SameText(index, s, key, text, head)) return SlotId(key);
  }
}

WordId InternWord(HashTable& table, std::string_view text) {
  WordIndex& index = table.words;
  assert(!index.slots.empty() && "no texts are entered after interning has ended");
  if (text.data() == nullptr) {
    if (index.end_word != kNone) return index.end_word;
    // The end word takes an id but no slot: no text finds it.
    while (index.serial.next == index.serial.end && !TakeIds(index, index.serial)) GrowWordIndex(index, 1, 1);
    index.end_word = index.serial.next++;
    index.words[index.end_word] = Word{nullptr, 0};
    return index.end_word;
  }
  const std::uint32_t hash = HashText(text);
  const std::uint64_t head = TextHead(text);
  for (;;) {
    const WordId id = InternShared(index, index.serial, text, hash, head);
    index.has_line_feed |= index.serial.line_feed;
    if (id != kNone) return id;
    GrowWordIndex(index, 1, 1);
  }
}

void AddWorkers(WordIndex& index, unsigned workers, std::size_t more) {
  if (index.arenas.size() < workers) {
    index.arenas.resize(workers);
    index.serial.arena = &index.arenas[0];
  }
  GrowWordIndex(index, more, workers);
}

void GrowWordIndex(WordIndex& index, std::size_t more, unsigned workers) {
  const std::size_t handed = index.handed.load();
  unsigned bits = index.slot_bits;
  while (RoomIn(std::size_t{1} << bits, workers) < handed + more) ++bits;
  if (bits != index.slot_bits) {
    PodVec<WordSlot> old = std::move(index.slots);
    ResetSlots(index, bits);
    // Every worker rehashes its share of the old slots.
    const std::size_t pieces = workers > 1 ? std::size_t{workers} * 4 : 1;
    ForEachPiece(workers, pieces, [&](unsigned, std::size_t piece) {
      const std::size_t from = old.size() * piece / pieces, to = old.size() * (piece + 1) / pieces;
      for (std::size_t k = from; k < to; ++k)
        if (old[k].key != kEmptyKey) PlaceKey(index, old[k].key, old[k].head);
    });
  }
  index.room = RoomIn(index.slots.size(), workers);
  if (index.words.size() < index.room) index.words.resize_for_overwrite(index.room);
  index.full.store(false);
}

void ReleaseIds(WordIndex& index, WordCursor& cursor) {
  cursor.lost.emplace_back(cursor.next, cursor.end);
  for (const auto& [from, to] : cursor.lost)
    for (WordId id = from; id < to && id < index.words.size(); ++id) index.words[id] = Word{nullptr, 0};
  cursor.lost.clear();
  cursor.next = cursor.end = 0;
}

void EndInterning(WordIndex& index) {
  ReleaseIds(index, index.serial);
  index.slots.clear_and_free();
  const std::size_t handed = index.handed.load();
  index.words.resize_zeroed(handed < index.words.size() ? handed : index.words.size());
  index.words.shrink_to_fit();
}
