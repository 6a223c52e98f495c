/*
 * A stable counting sort by owner: one pass sizes the lists, the next fills them.
 */
#include "common/layout.h"

void LayOutLists(const Prob* entries, std::size_t n, std::size_t owners, Successor* out, std::vector<ListSpan>& spans) {
  spans.assign(owners, ListSpan{});
  for (std::size_t i = 0; i < n; ++i) ++spans[entries[i].owner].n;
  std::uint32_t begin = 0;
  for (ListSpan& span : spans) {
    span.begin = begin;
    begin += span.n;
    // From here n is the write cursor; lists of 2 and 3 entries begin at 0 and 2.
    span.n = 0;
  }
  for (std::size_t i = 0; i < n; ++i) {
    ListSpan& span = spans[entries[i].owner];
    span.count += entries[i].count;
    out[span.begin + span.n++] = Successor{entries[i].word, span.count};
  }
}
