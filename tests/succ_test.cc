#include "common/succ.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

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
