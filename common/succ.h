// First-order successor lists, as drawing reads them: a word's list holds
// each word that followed it once, in order of first occurrence, with
// running totals; `count` is the sum of its counts (the pairs recorded with
// the word first). gabblor1 has a list for every word.
#pragma once

#include <cstdint>
#include <vector>

#include "common/arena.h"
#include "common/hash.h"
#include "common/lists.h"

// A word's list, as drawing reads it.
struct SuccList {
  const Successor* entries = nullptr;
  std::uint32_t n = 0;
  std::uint32_t count = 0;
};

// Where a word's list lies: n entries from `begin` in the store of the
// bucket the word was dealt to. 8 bytes a word; the list's count is its
// last running total.
struct ListPlace {
  std::uint32_t begin = 0;
  std::uint32_t n = 0;
};

struct FirstOrder {
  PodArray<ListPlace> lists;               // by WordId; past its end, no list
  std::vector<PodView<Successor>> store;   // the lists, one view a bucket, in the model's blocks or in own
  std::vector<PodArray<Successor>> own;    // by bucket: the lists' memory where no block holds them
  DealtBuckets dealt;                    // a word's store: dealt.Of(word)
};

// The list of word, empty when it has none.
inline SuccList ListOf(const FirstOrder& succ, WordId word) {
  if (word >= succ.lists.size() || succ.lists[word].n == 0) return SuccList{};
  const ListPlace place = succ.lists[word];
  const Successor* entries = succ.store[succ.dealt.Of(word)].data() + place.begin;
  return SuccList{entries, place.n, entries[place.n - 1].total};
}

// Draws one rand() value and picks a successor of word by count: kNone when
// the word has no successors.
WordId GetNextWord(const FirstOrder& succ, WordId word);
