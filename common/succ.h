// First-order successor lists, as drawing reads them: a word's list holds
// each word that followed it once, in order of first occurrence, with
// running totals; `count` is the sum of its counts (the pairs recorded with
// the word first). gabblor1 has a list for every word.
#pragma once

#include <cstdint>
#include <vector>

#include "common/arena.h"
#include "common/lists.h"

struct SuccList {
  const Successor* entries = nullptr;
  std::uint32_t n = 0;
  std::uint32_t count = 0;
};

struct FirstOrder {
  PodVec<SuccList> lists;                // by WordId; past its end, no list
  std::vector<PodVec<Successor>> store;  // what the lists point into, one array a bucket
};

// The list of word, empty when it has none.
inline SuccList ListOf(const FirstOrder& succ, WordId word) {
  return word < succ.lists.size() ? succ.lists[word] : SuccList{};
}

// Draws one rand() value and picks a successor of word by count: kNone when
// the word has no successors.
WordId GetNextWord(const FirstOrder& succ, WordId word);
