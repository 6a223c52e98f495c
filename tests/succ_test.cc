#include "common/succ.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

using List = std::vector<std::pair<std::string, std::uint32_t>>;

List ListOf(const HashTable& table, std::string_view text) {
  List out;
  const Word& w = table.words[FindWord(table, text)];
  for (std::uint32_t p = w.probs; p != kNone; p = table.probs[p].next) {
    const std::string_view t = WordText(table, table.probs[p].word);
    out.emplace_back(t.data() ? std::string(t) : "<end>", table.probs[p].count);
  }
  return out;
}

WordId Pick(HashTable& table, std::string_view text, std::uint32_t r) {
  const Word& w = table.words[FindWord(table, text)];
  return PickByCount(table.probs, table.draws, w.probs, w.count, r);
}

// The plain walk by subtraction.
WordId Walk(const HashTable& table, std::string_view text, std::uint32_t r) {
  std::int64_t left = r;
  for (std::uint32_t p = table.words[FindWord(table, text)].probs; p != kNone; p = table.probs[p].next)
    if ((left -= table.probs[p].count) < 0) return table.probs[p].word;
  return kNone;
}

}  // namespace

TEST(EvalPair, CountsInOrderOfFirstOccurrence) {
  HashTable table;
  InitHashTable(table);
  EvalPair("x", "y", table);
  EvalPair("x", "z", table);
  EvalPair("x", "y", table);
  EvalPair("x", "x", table);  // a word may follow itself
  EvalPair("x", kEndText, table);
  EXPECT_EQ((List{{"y", 2}, {"z", 1}, {"x", 1}, {"<end>", 1}}), ListOf(table, "x"));
  EXPECT_EQ(5u, table.words[FindWord(table, "x")].count);
  EXPECT_EQ(0u, table.words[FindWord(table, "y")].count);
  // the first text enters the table first
  EXPECT_EQ(0u, FindWord(table, "x"));
  EXPECT_EQ(1u, FindWord(table, "y"));
  const std::uint32_t z = FindProb(table, FindWord(table, "x"), FindWord(table, "z"));
  ASSERT_NE(kNone, z);
  EXPECT_EQ(1u, table.probs[z].count);
  EXPECT_EQ(kNone, FindProb(table, FindWord(table, "y"), FindWord(table, "z")));
}

TEST(PickByCount, WalksByCount) {
  HashTable table;
  InitHashTable(table);
  EvalPair("x", "y", table);
  EvalPair("x", "z", table);
  EvalPair("x", "y", table);
  EvalPair("x", kEndText, table);
  const WordId y = FindWord(table, "y"), z = FindWord(table, "z"), end = FindWord(table, kEndText);
  EXPECT_EQ(y, Pick(table, "x", 0));
  EXPECT_EQ(y, Pick(table, "x", 1));
  EXPECT_EQ(z, Pick(table, "x", 2));
  EXPECT_EQ(end, Pick(table, "x", 3));  // the end word, not none
  EXPECT_EQ(kNone, Pick(table, "x", 4));
  EXPECT_EQ(kNone, Pick(table, "y", 0));
  FreezeSuccessors(table);
  EXPECT_EQ((List{{"y", 2}, {"z", 1}, {"<end>", 1}}), ListOf(table, "x"));
  EXPECT_NE(kNone, FindProb(table, FindWord(table, "x"), z));  // found by walking once frozen
  EXPECT_EQ(kNone, FindProb(table, FindWord(table, "y"), z));
}

TEST(PickByCount, BinarySearchAgreesWithTheWalk) {
  HashTable table;
  InitHashTable(table);
  // A long list with uneven counts: frozen draws search running totals.
  for (int i = 0; i < 300; ++i) {
    const std::string successor = std::to_string(i * 7 % 300);
    for (int k = 0; k <= i % 5; ++k) EvalPair("hub", successor, table);
  }
  EvalPair("hub", kEndText, table);
  FreezeSuccessors(table);
  const std::uint32_t total = table.words[FindWord(table, "hub")].count;
  ASSERT_GT(total, kWalkDraw);
  for (std::uint32_t r = 0; r < total; ++r) ASSERT_EQ(Walk(table, "hub", r), Pick(table, "hub", r)) << r;
  EXPECT_EQ(FindWord(table, kEndText), Pick(table, "hub", total - 1));
  EXPECT_EQ(kNone, Pick(table, "hub", total));
}

TEST(GetNextWord, OneDrawModuloTheCount) {
  HashTable table;
  InitHashTable(table);
  EvalPair("x", "y", table);
  EvalPair("x", "z", table);
  EvalPair("x", "y", table);
  FreezeSuccessors(table);
  std::srand(7);
  std::vector<int> draws;
  for (int i = 0; i < 20; ++i) draws.push_back(std::rand());
  std::srand(7);
  for (int draw : draws) {
    const WordId want = FindWord(table, draw % 3 == 2 ? "z" : "y");
    EXPECT_EQ(want, GetNextWord(table, FindWord(table, "x")));
  }
  EXPECT_EQ(kNone, GetNextWord(table, FindWord(table, "y")));  // no successors
}
