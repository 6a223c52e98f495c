#include "common/layout.h"

#include <algorithm>

void LayOutLists(const Prob* entries, std::size_t n, std::size_t owners, PodVec<Successor>& out,
                 std::vector<ListSpan>& spans) {
  spans.assign(owners, ListSpan{});
  for (std::size_t i = 0; i < n; ++i) ++spans[entries[i].owner].n;
  std::uint32_t begin = 0;
  for (ListSpan& span : spans) {
    span.begin = begin;
    begin += span.n;
    span.n = 0;
  }
  out.resize_for_overwrite(n);
  for (std::size_t i = 0; i < n; ++i) {
    ListSpan& span = spans[entries[i].owner];
    span.count += entries[i].count;
    out[span.begin + span.n++] = Successor{entries[i].word, span.count};
  }
  out.shrink_to_fit();
}

WordId PickByCount(const Successor* list, std::uint32_t n, std::uint32_t r) {
  if (n == 0 || list[n - 1].total <= r) return kNone;
  if (list[n - 1].total <= kWalkDraw) {
    std::uint32_t i = 0;
    while (list[i].total <= r) ++i;
    return list[i].word;
  }
  const Successor* found =
      std::upper_bound(list, list + n, r, [](std::uint32_t value, const Successor& s) { return value < s.total; });
  return found->word;
}
