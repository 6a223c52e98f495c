// The word table: one Word per distinct token text, plus the end word (the
// one Word whose text is absent). The table owns every Word, every text byte
// and every list record; nothing is removed before exit, so ids stay valid
// all run. Words are numbered in order of first insertion.
//
// Records name each other by 32-bit index into the table's arrays. Successor
// lists (Prob) and pair contexts (NWord, second order only) are singly linked
// through those indexes and kept in order of first occurrence: a record is
// always appended at its list's stored tail. The hash indexes find records;
// they never define an order.
//
// Texts are byte strings compared byte for byte. A text is passed as a
// std::string_view; the absent text (the end word's) is a view whose data()
// is nullptr, kEndText, which differs from the empty text "".
#pragma once

#include <cstdint>
#include <string_view>

#include "common/arena.h"
#include "common/pair_index.h"

using WordId = std::uint32_t;
inline constexpr WordId kNone = 0xFFFFFFFF;

inline constexpr std::string_view kEndText{};
inline constexpr char kStartText[] = "\t";  // the start token

struct Word {
  const char* text;      // NUL-terminated, in the arena; nullptr: the end word
  std::uint32_t len;
  std::uint32_t count;   // first-order pairs recorded with this word first
  std::uint32_t probs;   // head of the successor list, or kNone
  std::uint32_t last;    // its tail: O(1) append
  std::uint32_t nwords;  // head of the pair contexts (second order), or kNone
  std::uint32_t nlast;   // their tail
};

// One counted successor: of a Word (first order) or of a pair context.
struct Prob {
  std::uint32_t count;
  std::uint32_t next;  // next entry of the same list, or kNone
  WordId word;         // may be the end word
};

// A slot of the word index also holds its text's first bytes and length
// (TextHead), so a text of up to seven bytes is found without reading its
// Word or its text: one memory access instead of three.
struct WordSlot {
  std::uint32_t hash;
  WordId id;  // kNone: empty
  std::uint64_t head;
};

struct NWord;  // second order: second_order/pairs.h

// Running totals of the long lists, laid out contiguously once the
// statistics are complete (or on a list's first draw, for a table drawn from
// while still recording), so that a draw is a binary search instead of a
// walk. Keyed by the list's head.
struct DrawCache {
  // A list's span starts at index i with cum[i] = its length, followed by
  // its entries; spans maps (head, 0) to i.
  PairIndex spans;
  PodVec<std::uint32_t> cum;
  PodVec<WordId> word;
};

struct HashTable {
  PodVec<Word> words;      // indexed by WordId
  PodVec<WordSlot> slots;  // power-of-two size
  std::uint32_t slot_shift = 64;
  Arena arena;
  WordId end = kNone;          // the end word, once recorded
  bool has_line_feed = false;  // some text holds a line-feed byte
  std::uint64_t files_read = 0;  // input files read to their end

  // First-order successor lists, heads in Word::probs.
  PodVec<Prob> probs;
  PairIndex prob_index;  // (word, successor word) -> Prob

  // Second order: pair contexts, heads in Word::nwords, and their lists of
  // third words, heads in NWord::probs.
  PodVec<NWord> nwords;
  PairIndex nword_index;  // (first word, second word) -> NWord
  PodVec<Prob> nprobs;
  PairIndex nprob_index;  // (NWord, third word) -> Prob

  // Set by the first text: the statistics are complete, the build-time
  // indexes prob_index and nprob_index are freed, lists are only read.
  bool frozen = false;
  DrawCache draws;   // first-order lists
  DrawCache ndraws;  // third-word lists
};

// Appends record to records as the new tail of the list whose head and tail
// indexes are given; returns its index.
template <class Record>
std::uint32_t AppendLinked(PodVec<Record>& records, Record record, std::uint32_t& head,
                           std::uint32_t& tail) {
  const auto id = static_cast<std::uint32_t>(records.size());
  record.next = kNone;
  records.push_back(record);
  if (head == kNone) {
    head = id;
  } else {
    records[tail].next = id;
  }
  tail = id;
  return id;
}

// P. J. Weinberger's hash, 0 .. 1008; bytes count as signed. The absent text
// hashes to 0.
std::uint32_t hashpjw(std::string_view text);

// The hash the word index uses: all bits mixed, fast on long texts.
std::uint32_t HashText(std::string_view text);

// A text's first seven bytes and, in the eighth, its length, or 0xFF for a
// longer text: equal heads of short texts mean equal texts.
inline std::uint64_t TextHead(std::string_view text) {
  const std::size_t n = text.size() < 7 ? text.size() : 7;
  std::uint64_t head = static_cast<std::uint64_t>(text.size() <= 7 ? text.size() : 0xFF) << 56;
  for (std::size_t i = 0; i < n; ++i)
    head |= static_cast<std::uint64_t>(static_cast<unsigned char>(text[i])) << (8 * i);
  return head;
}

void InitHashTable(HashTable& table);

// A Word for text, not yet in the table; its text is copied into the arena.
Word CreatWord(HashTable& table, std::string_view text);

// kNone when absent. kEndText finds the end word, if recorded.
WordId FindWord(const HashTable& table, std::string_view text);

// Enters word, whose text no Word of the table holds yet; returns its id.
WordId AddWord(HashTable& table, const Word& word);

// Find or add: the id of text's Word, created on first sight.
WordId InternWord(HashTable& table, std::string_view text);

// The most texts InternBatch takes at once.
inline constexpr std::size_t kBatch = 64;

// Interns texts[0 .. n) in order into ids, exactly as n calls of InternWord
// would, fetching the memory of the lookups ahead of them. n <= kBatch.
void InternBatch(HashTable& table, const std::string_view* texts, std::size_t n, WordId* ids);

inline std::string_view WordText(const HashTable& table, WordId id) {
  const Word& w = table.words[id];
  return w.text ? std::string_view(w.text, w.len) : kEndText;
}
