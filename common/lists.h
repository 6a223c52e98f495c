// A laid-out list, as drawing reads it: each entry once, in order of first
// occurrence, with the running total of the counts up to and including it,
// so that a draw is a short walk or a binary search over one span of memory.
#pragma once

#include <cstdint>

#include "common/words.h"

struct Successor {
  WordId word;  // may be the end word
  std::uint32_t total;
};

// Lists whose counts add up to at most this many are walked when drawn;
// longer ones are binary-searched.
inline constexpr std::uint32_t kWalkDraw = 16;

// The entry of list[0 .. n) that r picks: the first whose running total
// passes r, as a walk subtracting counts from r finds it. kNone when r is
// past the list's total.
WordId PickByCount(const Successor* list, std::uint32_t n, std::uint32_t r);
