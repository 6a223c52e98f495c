// The words of a model: one Word per distinct token text, plus the end word
// (the one Word whose text is absent), numbered by WordId. The model owns
// every Word and every text byte; nothing is removed, so an id stays valid
// as long as the model.
//
// Ids follow the build's workers, which take them in blocks: some ids name
// no word (text nullptr, and not the end word), and ids depend on the
// thread count. Nothing drawn from the model does, since every list keeps
// the order of the corpus.
//
// Texts are byte strings compared byte for byte. A text is passed as a
// std::string_view; the absent text (the end word's) is a view whose data()
// is nullptr, kEndText, which differs from the empty text "".
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "common/arena.h"

using WordId = std::uint32_t;
inline constexpr WordId kNone = 0xFFFFFFFF;

inline constexpr std::string_view kEndText{};
inline constexpr char kStartText[] = "\t";  // the start token

// A Word is one pointer: a large corpus has millions of them.
struct Word {
  const char* stored;  // the text as an arena stores it (Arena::StoredText); nullptr: the end word, or no word
};

struct Words {
  PodArray<Word> words;         // by WordId
  std::vector<Arena> arenas;  // every text's bytes
  WordId start_word = kNone;
  WordId end_word = kNone;
  bool has_line_feed = false;  // some text holds a line-feed byte
};

// The heap bytes of the words: the Word array and the arenas' blocks.
inline std::size_t WordsBytes(const Words& words) {
  std::size_t bytes = words.words.capacity() * sizeof(Word) + words.arenas.capacity() * sizeof(Arena);
  for (const Arena& arena : words.arenas) bytes += arena.Bytes();
  return bytes;
}

inline std::string_view WordText(const Words& words, WordId id) {
  const Word& w = words.words[id];
  return w.stored ? Arena::StoredText(w.stored) : kEndText;
}
