#include "common/succ.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "common/model_file.h"

TEST(GetNextWord, OneDrawModuloTheCount) {
  const WordId x = 1, y = 2, z = 3;
  // x: y:2 z:1, laid out as running totals; y has an empty list, z none.
  FirstOrder succ;
  succ.own.resize(1);
  succ.own[0].push_back(Successor{y, 2});
  succ.own[0].push_back(Successor{z, 3});
  succ.store.emplace_back(succ.own[0]);
  succ.lists.resize_zeroed(z);
  succ.lists[x] = ListPlace{0, 2};
  std::srand(7);
  std::vector<int> draws;
  for (int i = 0; i < 20; ++i) draws.push_back(std::rand());
  std::srand(7);
  for (int draw : draws) EXPECT_EQ(draw % 3 == 2 ? z : y, GetNextWord(succ, x)) << draw;
  EXPECT_EQ(kNone, GetNextWord(succ, y));  // no successors
  EXPECT_EQ(kNone, GetNextWord(succ, z));  // past the lists' end
}

// A search of a paged store finds what a binary search of the whole range
// finds, and a pick what PickByCount picks: ranges within a page, across
// pages, starting or ending on a page's first entry, empty; points before,
// on and past each page's first entry.
TEST(PagedStore, PartitionPointAsOverTheWholeRange) {
  using model_file::kPageEntries;
  const std::uint64_t n = 4 * kPageEntries + 7;
  std::vector<Successor> entries(n), firsts;
  for (std::uint64_t i = 0; i < n; ++i)
    entries[i] = Successor{static_cast<WordId>(i), static_cast<std::uint32_t>(2 * i)};
  for (std::uint64_t i = 0; i < n; i += kPageEntries) firsts.push_back(entries[i]);
  const PagedStore store{reinterpret_cast<const unsigned char*>(entries.data()), n,
                         reinterpret_cast<const unsigned char*>(firsts.data())};
  const std::uint64_t p = kPageEntries;
  const std::vector<std::uint64_t> edges = {0, 1, p - 1, p, p + 1, 2 * p, 3 * p - 1, 3 * p, 4 * p, n - 1, n};
  for (std::uint64_t lo : edges)
    for (std::uint64_t hi : edges) {
      if (hi < lo) continue;
      for (std::uint64_t at : edges)
        for (std::uint32_t key : {2 * static_cast<std::uint32_t>(at), 2 * static_cast<std::uint32_t>(at) + 1}) {
          auto below = [key](const Successor& e) { return e.total < key; };
          const Successor* want = std::partition_point(entries.data() + lo, entries.data() + hi, below);
          const Successor* got = store.PartitionPoint<Successor>(lo, hi, below);
          if (want == entries.data() + hi) {
            EXPECT_EQ(nullptr, got) << lo << ".." << hi << " key " << key;
          } else {
            ASSERT_NE(nullptr, got) << lo << ".." << hi << " key " << key;
            EXPECT_EQ(want->word, got->word) << lo << ".." << hi << " key " << key;
          }
          // The pick of a draw below the list's total, as on the heap.
          if (hi > lo && key < entries[hi - 1].total) {
            EXPECT_EQ(PickByCount(entries.data() + lo, static_cast<std::uint32_t>(hi - lo), key),
                      store.Pick(lo, hi, key))
                << lo << ".." << hi << " draw " << key;
          }
        }
    }
}
