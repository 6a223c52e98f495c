#include "common/layout.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Counts laid out as one list of words 0, 1, 2, ...
std::vector<Successor> Totals(const std::vector<std::uint32_t>& counts) {
  std::vector<Successor> list;
  std::uint32_t total = 0;
  // Each entry stores the sum so far: counts 2, 1, 1 become totals 2, 3, 4.
  for (std::size_t i = 0; i < counts.size(); ++i) list.push_back({static_cast<WordId>(i), total += counts[i]});
  return list;
}

// The plain walk by subtraction.
WordId Walk(const std::vector<std::uint32_t>& counts, std::uint32_t r) {
  // Signed and wider than the draw, so the subtraction can go below zero instead of wrapping.
  std::int64_t left = r;
  for (std::size_t i = 0; i < counts.size(); ++i)
    if ((left -= counts[i]) < 0) return static_cast<WordId>(i);
  return kNone;
}

}  // namespace

// With totals 2, 3, 4, draws 0 and 1 give word 0, 2 gives word 1 and 3 gives word 2; a draw equal
// to the total is already out of range.
TEST(PickByCount, WalksByCount) {
  const std::vector<Successor> list = Totals({2, 1, 1});
  const struct {
    std::uint32_t r;
    WordId want;
  } cases[] = {{0, 0}, {1, 0}, {2, 1}, {3, 2}, {4, kNone}, {1000, kNone}};
  for (const auto& c : cases) EXPECT_EQ(c.want, PickByCount(list.data(), 3, c.r)) << c.r;
  EXPECT_EQ(kNone, PickByCount(nullptr, 0, 0));
}

TEST(PickByCount, BinarySearchAgreesWithTheWalk) {
  // Uneven counts, and lists whose totals lie on both sides of kWalkDraw.
  std::vector<std::uint32_t> counts;
  // The counts repeat 1, 3, 5, 2, 4, so all 300 add up to 900.
  for (int i = 0; i < 300; ++i) counts.push_back(1 + i * 7 % 5);
  for (std::size_t n : {std::size_t{1}, std::size_t{5}, std::size_t{6}, std::size_t{7}, std::size_t{300}}) {
    const std::vector<std::uint32_t> head(counts.begin(), counts.begin() + static_cast<std::ptrdiff_t>(n));
    const std::vector<Successor> list = Totals(head);
    const std::uint32_t total = list.back().total;
    // Includes r equal to the total, where both must return kNone.
    for (std::uint32_t r = 0; r <= total; ++r)
      ASSERT_EQ(Walk(head, r), PickByCount(list.data(), static_cast<std::uint32_t>(n), r)) << n << " " << r;
  }
  // Fails if kWalkDraw grows so far that no list here exceeds it.
  ASSERT_GT(Totals(counts).back().total, kWalkDraw);
}

TEST(LayOutLists, EachOwnersListContiguousInItsOrder) {
  // Owners 0, 1 and 2 interleaved, as a bucket's count gives them; owner 3
  // has no entry.
  const Prob entries[] = {{1, 10, 2}, {0, 20, 1}, {1, 11, 1}, {2, 30, 5}, {0, 21, 3}, {1, 12, 4}};
  Successor out[6];
  std::vector<ListSpan> spans;
  LayOutLists(entries, 6, 4, out, spans);
  ASSERT_EQ(4u, spans.size());
  const struct {
    std::vector<std::pair<WordId, std::uint32_t>> list;
    std::uint32_t count;
  } want[] = {
      {{{20, 1}, {21, 4}}, 4}, {{{10, 2}, {11, 3}, {12, 7}}, 7}, {{{30, 5}}, 5}, {{}, 0}};
  for (std::size_t o = 0; o < 4; ++o) {
    std::vector<std::pair<WordId, std::uint32_t>> got;
    // Reads through begin, so the order of the owners' lists in out is left open.
    for (std::uint32_t i = 0; i < spans[o].n; ++i)
      got.emplace_back(out[spans[o].begin + i].word, out[spans[o].begin + i].total);
    EXPECT_EQ(want[o].list, got) << "owner " << o;
    // A span's count equals its list's last total, or 0 for an owner without entries.
    EXPECT_EQ(want[o].count, spans[o].count) << "owner " << o;
  }
}
