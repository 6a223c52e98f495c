#include "second_order/pairs.h"

#include <gtest/gtest.h>

#include "tests/table_dump.h"

namespace {

// w1's pair contexts, in list order, each with its third words.
std::vector<std::pair<std::string, CountList>> ContextsOf(const HashTable& table, std::string_view w1) {
  std::vector<std::pair<std::string, CountList>> out;
  for (NWordId n = table.words[FindWord(table, w1)].nwords; n != kNone; n = table.nwords[n].next) {
    const NWord& nw = table.nwords[n];
    out.emplace_back(Name(table, nw.word), ListFrom(table, table.nprobs, nw.probs));
    std::uint32_t sum = 0;
    for (const auto& entry : out.back().second) sum += entry.second;
    EXPECT_EQ(nw.count, sum) << "context " << out.back().first;
  }
  return out;
}

HashTable& TableOfTrios(HashTable& table) {
  InitHashTable(table);
  EvalTrio("a", "b", "c", table);
  EvalTrio("a", "b", "d", table);
  EvalTrio("a", "b", "c", table);
  EvalTrio("a", "x", "c", table);
  EvalTrio("b", "a", kEndText, table);
  return table;
}

}  // namespace

TEST(EvalTrio, ContextsAndThirdWordsInFirstOccurrenceOrder) {
  HashTable table;
  TableOfTrios(table);
  using Contexts = std::vector<std::pair<std::string, CountList>>;
  EXPECT_EQ((Contexts{{"b", {{"c", 2}, {"d", 1}}}, {"x", {{"c", 1}}}}), ContextsOf(table, "a"));
  EXPECT_EQ((Contexts{{"a", {{"<end>", 1}}}}), ContextsOf(table, "b"));  // (b, a) is its own pair
  EXPECT_EQ(0u, table.words[FindWord(table, "a")].count);  // first-order counts untouched
  const WordId a = FindWord(table, "a");
  const NWordId ab = FindNWord(table, a, "b");
  ASSERT_NE(kNone, ab);
  EXPECT_EQ(3u, table.nwords[ab].count);
  EXPECT_EQ(kNone, FindNWord(table, a, "c"));
  EXPECT_EQ(kNone, FindNWord(table, a, "never seen"));
  EXPECT_NE(kNone, FindNProb(table, ab, FindWord(table, "d")));
  EXPECT_EQ(kNone, FindNProb(table, ab, a));
}

TEST(EvalTrio, CreatAndAddBuildTheSameLists) {
  HashTable table;
  InitHashTable(table);
  const WordId a = InternWord(table, "a"), b = InternWord(table, "b"), c = InternWord(table, "c");
  const NWordId ab = AddNWord(table, a, CreatNWord(b));
  AddNProb(table, ab, CreatProb(c));
  EXPECT_EQ(ab, FindNWord(table, a, "b"));
  EvalTrio("a", "b", "c", table);  // finds what was added by hand
  EXPECT_EQ((CountList{{"c", 1}}), ListFrom(table, table.nprobs, table.nwords[ab].probs));
  EXPECT_EQ(1u, table.nwords[ab].count);
}

TEST(GetThirdWord, DrawsByCountAndReturnsTheEndWord) {
  HashTable table;
  TableOfTrios(table);
  const WordId a = FindWord(table, "a"), b = FindWord(table, "b");
  const WordId c = FindWord(table, "c"), d = FindWord(table, "d");
  for (int frozen = 0; frozen < 2; ++frozen) {
    if (frozen) FreezeContexts(table);  // the lists are read alike before and after
    for (unsigned seed = 1; seed < 30; ++seed) {
      std::srand(seed);
      const int r = std::rand();
      std::srand(seed);
      EXPECT_EQ(r % 3 == 2 ? d : c, GetThirdWord(table, a, b)) << seed;
    }
    EXPECT_EQ(table.end, GetThirdWord(table, b, a));
    EXPECT_EQ(kNone, GetThirdWord(table, a, c));  // never recorded
  }
}
