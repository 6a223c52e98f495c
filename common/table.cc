#include "common/table.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

void* AllocOrDie(void* old, std::size_t bytes) {
  for (;;) {
    void* p = std::realloc(old, bytes == 0 ? 1 : bytes);
    if (p) return p;
    std::new_handler handler = std::get_new_handler();
    if (!handler) std::abort();
    handler();
  }
}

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

std::uint32_t HashText(std::string_view text) {
  constexpr std::uint64_t kMul = 0x9E3779B97F4A7C15ull;
  std::uint64_t h = text.size() * kMul;
  const char* p = text.data();
  std::size_t n = text.size();
  while (n >= 8) {
    std::uint64_t chunk;
    std::memcpy(&chunk, p, 8);
    h = (h ^ chunk) * kMul;
    h ^= h >> 32;
    p += 8;
    n -= 8;
  }
  if (n > 0) {
    std::uint64_t chunk = 0;
    std::memcpy(&chunk, p, n);
    h = (h ^ chunk) * kMul;
  }
  h ^= h >> 29;
  h *= 0xBF58476D1CE4E5B9ull;
  return static_cast<std::uint32_t>(h >> 32);
}

namespace {

void ResetSlots(HashTable& table, std::uint32_t bits) {
  table.slots.clear_and_free();
  table.slots.resize_zeroed(std::size_t{1} << bits);
  for (WordSlot& s : table.slots) s.id = kNone;
  table.slot_shift = 32 - bits;
}

inline std::size_t SlotOf(const HashTable& table, std::uint32_t hash) {
  return hash >> table.slot_shift;
}

// The slot holding text, or the empty slot where it belongs.
WordSlot& ProbeWord(HashTable& table, std::string_view text, std::uint32_t hash, std::uint64_t head) {
  const std::size_t mask = table.slots.size() - 1;
  std::size_t i = SlotOf(table, hash);
  for (;;) {
    WordSlot& s = table.slots[i];
    if (s.id == kNone) return s;
    if (s.hash == hash && s.head == head) {
      if (text.size() <= 7) return s;
      const Word& w = table.words[s.id];
      if (w.len == text.size() && std::memcmp(w.text + 7, text.data() + 7, text.size() - 7) == 0)
        return s;
    }
    i = (i + 1) & mask;
  }
}

// Makes room for `extra` more texts, so slots found now stay put.
void GrowWordSlots(HashTable& table, std::size_t extra = 1) {
  const std::size_t filled = table.words.size() - (table.end != kNone ? 1 : 0);
  if ((filled + extra) * 10 <= table.slots.size() * 7) return;
  std::uint32_t bits = 33 - table.slot_shift;
  while ((filled + extra) * 10 > (std::size_t{1} << bits) * 7) ++bits;
  PodVec<WordSlot> old = std::move(table.slots);
  ResetSlots(table, bits);
  const std::size_t mask = table.slots.size() - 1;
  for (const WordSlot& s : old) {
    if (s.id == kNone) continue;
    std::size_t i = SlotOf(table, s.hash);
    while (table.slots[i].id != kNone) i = (i + 1) & mask;
    table.slots[i] = s;
  }
}

}  // namespace

void InitHashTable(HashTable& table) {
  table.words.clear_and_free();
  ResetSlots(table, 10);
  table.end = kNone;
  table.has_line_feed = false;
}

Word CreatWord(HashTable& table, std::string_view text) {
  Word w{};
  w.text = text.data() ? table.arena.InternText(text) : nullptr;
  w.len = static_cast<std::uint32_t>(text.size());
  w.count = 0;
  w.probs = w.last = kNone;
  w.nwords = w.nlast = kNone;
  return w;
}

WordId FindWord(const HashTable& table, std::string_view text) {
  if (text.data() == nullptr) return table.end;
  return ProbeWord(const_cast<HashTable&>(table), text, HashText(text), TextHead(text)).id;
}

WordId AddWord(HashTable& table, const Word& word) {
  const auto id = static_cast<WordId>(table.words.size());
  if (word.text == nullptr) {
    table.end = id;
  } else {
    const std::string_view text(word.text, word.len);
    const std::uint32_t hash = HashText(text);
    const std::uint64_t head = TextHead(text);
    GrowWordSlots(table);
    WordSlot& s = ProbeWord(table, text, hash, head);
    s.hash = hash;
    s.id = id;
    s.head = head;
    if (std::memchr(word.text, '\n', word.len)) table.has_line_feed = true;
  }
  table.words.push_back(word);
  return id;
}

namespace {

// InternWord for a present text whose hash and head are known; the slots
// have room.
WordId InternHashed(HashTable& table, std::string_view text, std::uint32_t hash, std::uint64_t head) {
  WordSlot& s = ProbeWord(table, text, hash, head);
  if (s.id != kNone) return s.id;
  const auto id = static_cast<WordId>(table.words.size());
  table.words.push_back(CreatWord(table, text));
  if (std::memchr(text.data(), '\n', text.size())) table.has_line_feed = true;
  s.hash = hash;
  s.id = id;
  s.head = head;
  return id;
}

}  // namespace

WordId InternWord(HashTable& table, std::string_view text) {
  if (text.data() == nullptr) {
    return table.end != kNone ? table.end : AddWord(table, CreatWord(table, text));
  }
  GrowWordSlots(table);
  return InternHashed(table, text, HashText(text), TextHead(text));
}

void InternBatch(HashTable& table, const std::string_view* texts, std::size_t n, WordId* ids) {
  std::uint32_t hashes[kBatch];
  std::uint64_t heads[kBatch];
  GrowWordSlots(table, n);
  // Fetch ahead what each lookup touches: its slot and, for a text too long
  // for the slot to settle, the Word the slot names and that Word's text.
  // Then the lookups, in order.
  for (std::size_t i = 0; i < n; ++i) {
    hashes[i] = HashText(texts[i]);
    heads[i] = TextHead(texts[i]);
    __builtin_prefetch(&table.slots[SlotOf(table, hashes[i])]);
  }
  for (std::size_t i = 0; i < n; ++i) {
    if (texts[i].size() <= 7) continue;
    const WordSlot& s = table.slots[SlotOf(table, hashes[i])];
    if (s.id != kNone && s.hash == hashes[i]) __builtin_prefetch(&table.words[s.id]);
  }
  for (std::size_t i = 0; i < n; ++i) {
    if (texts[i].size() <= 7) continue;
    const WordSlot& s = table.slots[SlotOf(table, hashes[i])];
    if (s.id != kNone && s.hash == hashes[i]) __builtin_prefetch(table.words[s.id].text + 7);
  }
  for (std::size_t i = 0; i < n; ++i) ids[i] = InternHashed(table, texts[i], hashes[i], heads[i]);
}
