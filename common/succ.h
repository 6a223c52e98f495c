// First-order successor lists, as drawing reads them. A word's list holds
// each word that followed it once, with the running total of the counts in
// order of first occurrence; `count` is the sum of its counts (the pairs
// recorded with the word first). gabblor1 has a list for every word;
// gabblor2 only for the start token, whose successors open the bodies.
#pragma once

#include <cstdint>
#include <vector>

#include "common/layout.h"
#include "common/table.h"

struct SuccList {
  const Successor* entries = nullptr;
  std::uint32_t n = 0;
  std::uint32_t count = 0;
};

struct FirstOrder {
  PodVec<SuccList> lists;                // by WordId; past its end, no list
  std::vector<PodVec<Successor>> store;  // what the lists point into
};

// The list of word, empty when it has none.
inline SuccList ListOf(const HashTable& table, WordId word) {
  const FirstOrder& succ = *table.succ;
  return word < succ.lists.size() ? succ.lists[word] : SuccList{};
}

// Draws one rand() value and picks a successor of word by count: kNone when
// the word has no successors.
WordId GetNextWord(const HashTable& table, WordId word);
