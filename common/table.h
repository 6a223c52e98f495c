// The word table: one Word per distinct token text, plus the end word (the
// one Word whose text is absent). The table owns every Word and every text
// byte; nothing is removed before exit, so ids stay valid all run.
//
// The table is filled by several workers at once (the tokenize-and-intern
// stage): a text is entered with one compare-and-swap on its slot, and ids
// are handed to each worker in blocks, so a block's unused tail leaves ids
// that name no word (IsWord is false for them): at most kIdBlock per worker
// at the end, and one block per worker each time the table fills up.
// Word ids therefore depend on the thread count; nothing drawn from the
// model does, since every list keeps the order of the corpus.
//
// Texts are byte strings compared byte for byte. A text is passed as a
// std::string_view; the absent text (the end word's) is a view whose data()
// is nullptr, kEndText, which differs from the empty text "".
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "common/arena.h"

using WordId = std::uint32_t;
inline constexpr WordId kNone = 0xFFFFFFFF;

inline constexpr std::string_view kEndText{};
inline constexpr char kStartText[] = "\t";  // the start token

struct Word {
  const char* text;  // NUL-terminated, in an arena; nullptr: the end word, or no word
  std::uint32_t len;
};

// A slot of the word index: `key` is the text's hash in the high half and
// its id + 1 in the low half (kEmptyKey, 0: free, so that a new table of
// zero pages needs no filling), `head` its first seven bytes and
// length (TextHead), so a text of up to seven bytes is settled by the slot
// alone. A worker claims a free slot by swapping its key in; it writes head
// just after, so a reader that finds head still 0 compares the Word's text.
struct WordSlot {
  std::uint64_t key;
  std::uint64_t head;
};
inline constexpr std::uint64_t kEmptyKey = 0;
inline std::uint64_t SlotKey(std::uint32_t hash, WordId id) { return (std::uint64_t{hash} << 32) | (id + 1u); }
inline WordId SlotId(std::uint64_t key) { return static_cast<WordId>(key) - 1u; }

// What one worker needs to enter texts: its block of ids and its arena.
struct WordCursor {
  WordId next = 0;  // the next id of its block
  WordId end = 0;   // past its block
  WordId take = 1;  // ids per block
  Arena* arena = nullptr;
  bool line_feed = false;  // a text it entered holds a line feed
  std::vector<std::pair<WordId, WordId>> lost;  // blocks taken when the table was full
};

// Ids a worker takes at a time: few enough to leave few unused, many enough
// that workers seldom meet on the shared counter.
inline constexpr WordId kIdBlock = 64;

struct WordIndex {
  PodVec<Word> words;      // by WordId, sized ahead for the ids that may be handed out
  PodVec<WordSlot> slots;  // power-of-two size
  unsigned slot_bits = 0;  // log2 of slots.size()
  std::vector<Arena> arenas;  // texts, one arena per worker
  WordCursor serial;          // for texts entered one at a time
  WordId end_word = kNone;    // the end word, once entered
  bool has_line_feed = false;  // some text holds a line-feed byte
  // Ids handed out so far, and how many may be before the slots grow; a
  // worker that would pass `room` gets none and the flow grows the table.
  alignas(64) std::atomic<WordId> handed{0};
  WordId room = 0;
  alignas(64) std::atomic<bool> full{false};
};

struct FirstOrder;   // common/succ.h
struct SecondOrder;  // second_order/pairs.h

// The model: the words, and the lists of the chain order the program
// builds (the other stays null). Each part is changed by the stage of its
// name only: `words` by interning, `succ` (first-order successor lists,
// gabblor1) and `pairs` (second-order pair contexts, gabblor2) by counting.
// Drawing reads a const HashTable.
struct HashTable {
  WordIndex words;
  std::shared_ptr<FirstOrder> succ;
  std::shared_ptr<SecondOrder> pairs;
  WordId start_word = kNone;  // the start token, entered before any body
};

// P. J. Weinberger's hash, 0 .. 1008; bytes count as signed. The absent text
// hashes to 0.
std::uint32_t hashpjw(std::string_view text);

// The hash the word index uses: all bits mixed, fast on long texts.
std::uint32_t HashText(std::string_view text);

// A text's first seven bytes and, in the eighth, its length, or 0xFF for a
// longer text: equal heads of short texts mean equal texts. Never 0 for a
// text of at least one byte.
inline std::uint64_t TextHead(std::string_view text) {
  const std::size_t n = text.size() < 7 ? text.size() : 7;
  std::uint64_t head = static_cast<std::uint64_t>(text.size() <= 7 ? text.size() : 0xFF) << 56;
  for (std::size_t i = 0; i < n; ++i)
    head |= static_cast<std::uint64_t>(static_cast<unsigned char>(text[i])) << (8 * i);
  return head;
}

// An empty table with the start token entered.
void InitHashTable(HashTable& table);

// HashText and TextHead of the n >= 1 bytes at p, which must be followed by
// at least 8 - n readable bytes (a token of the corpus, whose buffer ends in
// padding): a short text is read with one load.
void HashAndHead(const char* p, std::size_t n, std::uint32_t& hash, std::uint64_t& head);

// kNone when absent. kEndText finds the end word, if entered. After
// interning has ended the slots are gone and this is a scan of every word:
// for tests and diagnostics, never on a hot path.
WordId FindWord(const HashTable& table, std::string_view text);

// Find or add, one text at a time: the id of text's Word, created on first
// sight. Grows the index as needed. REQUIRES: no worker is entering texts.
WordId InternWord(HashTable& table, std::string_view text);

// Find or add for a worker: kNone when the table is full, and the worker
// must stop until GrowWordIndex has run.
WordId InternShared(WordIndex& index, WordCursor& cursor, std::string_view text, std::uint32_t hash,
                    std::uint64_t head);

// Gives the index an arena for each of `workers` workers and room for at
// least `more` texts. REQUIRES: no worker is entering texts.
void AddWorkers(WordIndex& index, unsigned workers, std::size_t more);

// Makes room in the index for at least `more` texts beyond those handed out,
// rehashing on `workers` threads; clears `full`. REQUIRES: no worker is
// entering texts.
void GrowWordIndex(WordIndex& index, std::size_t more, unsigned workers);

// Marks the ids of cursor that no word took (its block's unused tail, and
// the blocks it took when the table was full) as naming no word.
void ReleaseIds(WordIndex& index, WordCursor& cursor);

// Ends interning: drops the slots (counting and drawing never look a text
// up) and trims the words array to the ids handed out.
void EndInterning(WordIndex& index);

// The slot a hash starts probing at.
inline std::size_t WordSlotOf(const WordIndex& index, std::uint32_t hash) {
  return index.slot_bits == 0 ? 0 : hash >> (32 - index.slot_bits);
}

inline bool IsWord(const HashTable& table, WordId id) {
  return table.words.words[id].text != nullptr || id == table.words.end_word;
}

inline std::string_view WordText(const HashTable& table, WordId id) {
  const Word& w = table.words.words[id];
  return w.text ? std::string_view(w.text, w.len) : kEndText;
}
