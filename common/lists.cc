/*
 * Picks an entry by its share of the counts.
 */
#include "common/lists.h"

#include <algorithm>

WordId PickByCount(const Successor* list, std::uint32_t n, std::uint32_t r) {
  if (n == 0 || list[n - 1].total <= r) return kNone;
  if (list[n - 1].total <= kWalkDraw) {
    // No bound needed, as the last total exceeds r: totals 2, 5 with r = 2 give the second.
    std::uint32_t i = 0;
    while (list[i].total <= r) ++i;
    return list[i].word;
  }
  const Successor* found =
      std::upper_bound(list, list + n, r, [](std::uint32_t value, const Successor& s) { return value < s.total; });
  return found->word;
}
