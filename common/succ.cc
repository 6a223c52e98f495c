/*
 * Draws a word's successor at random, weighted by count.
 */
#include "common/succ.h"

#include <cstdlib>

WordId GetNextWord(const FirstOrder& succ, WordId word) {
  // Drawn first, so even an empty list uses one value.
  const auto r = static_cast<std::uint32_t>(std::rand());
  const SuccList list = ListOf(succ, word);
  if (list.n == 0) return kNone;
  return PickByCount(list.entries, list.n, r % list.count);
}
