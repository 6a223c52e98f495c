// The lay-out stage: counted lists become arrays of running totals, each
// list contiguous, so that a draw is a short walk or a binary search over
// one span of memory and never follows a link.
#pragma once

#include <cstdint>
#include <vector>

#include "common/arena.h"
#include "common/table.h"

// One counted successor of an owner (a word, or a pair context), as the
// count stage makes them: in order of first occurrence, owners numbered
// from 0 in the order they first appear.
struct Prob {
  std::uint32_t owner;
  WordId word;  // may be the end word
  std::uint32_t count;
};

inline Prob CreatProb(std::uint32_t owner, WordId word) { return Prob{owner, word, 0}; }

// A successor laid out for drawing: `total` is the sum of the counts of its
// list up to and including it.
struct Successor {
  WordId word;
  std::uint32_t total;
};

// Where an owner's list lies in the laid-out array, and its counts' sum.
struct ListSpan {
  std::uint32_t begin = 0;
  std::uint32_t n = 0;
  std::uint32_t count = 0;
};

// Lays out entries[0 .. n) of `owners` owners into out (whose room is used
// when it has enough), every owner's list contiguous and in its order, the
// owners' lists in owner order; spans[o] says where owner o's list is.
void LayOutLists(const Prob* entries, std::size_t n, std::size_t owners, PodVec<Successor>& out,
                 std::vector<ListSpan>& spans);

// Lists whose counts add up to at most this many are walked when drawn;
// longer ones are binary-searched.
inline constexpr std::uint32_t kWalkDraw = 16;

// The entry of list[0 .. n) that r picks: the first whose running total
// passes r, as a walk subtracting counts from r finds it. kNone when r is
// past the list's total.
WordId PickByCount(const Successor* list, std::uint32_t n, std::uint32_t r);
