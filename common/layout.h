// The lay-out stage: a bucket's counted entries become its laid-out lists
// (common/lists.h), each owner's list contiguous.
#pragma once

#include <cstdint>
#include <vector>

#include "common/arena.h"
#include "common/lists.h"

// One counted successor of an owner (a word, or a pair context), as the
// count stage makes them: in order of first occurrence, owners numbered
// from 0 in the order they first appear.
struct Prob {
  std::uint32_t owner;
  WordId word;  // may be the end word
  std::uint32_t count;
};

inline Prob CreatProb(std::uint32_t owner, WordId word) { return Prob{owner, word, 0}; }

// Where an owner's list lies in the laid-out array, and its counts' sum.
struct ListSpan {
  std::uint32_t begin = 0;
  std::uint32_t n = 0;
  std::uint32_t count = 0;
};

// Lays out entries[0 .. n) of `owners` owners into out[0 .. n), every
// owner's list contiguous and in its order, the owners' lists in owner
// order; spans[o] says where owner o's list is. out may be the memory the
// entries were counted from.
void LayOutLists(const Prob* entries, std::size_t n, std::size_t owners, Successor* out, std::vector<ListSpan>& spans);
