#include "second_order/pairs.h"

#include <gtest/gtest.h>

#include <random>
#include <set>

#include "common/count.h"
#include "tests/table_dump.h"

namespace {

// The contexts (a, b): c:2 d:1, (a, x): c:1 and (b, a): <end>:1, with the
// triples that the bodies' openings and ends add.
void TableOfTrios(HashTable& table) { BuildTable(table, {"a b c ", "a b d ", "a b c ", "a x c ", "b a "}); }

}  // namespace

TEST(FindNWord, FindsRecordedPairsOnly) {
  HashTable table;
  TableOfTrios(table);
  const WordId a = FindWord(table, "a"), b = FindWord(table, "b"), c = FindWord(table, "c");
  const NWord* ab = FindNWord(table, a, b);
  ASSERT_NE(nullptr, ab);
  EXPECT_EQ(b, ab->word);
  const ContextBucket& bucket = table.pairs->buckets[BucketOf(PairHash(a, b), table.pairs->bits)];
  Successor one;
  std::uint32_t n = 0;
  const Successor* thirds = ThirdsOf(bucket, *ab, one, n);
  EXPECT_EQ((CountList{{"c", 2}, {"d", 1}}), CountsOf(table, thirds, n));
  EXPECT_EQ(3u, thirds[n - 1].total);
  // A pair followed by one word only holds it: (a, x) by c, once.
  const NWord* ax = FindNWord(table, a, FindWord(table, "x"));
  ASSERT_NE(nullptr, ax);
  const Successor* single =
      ThirdsOf(table.pairs->buckets[BucketOf(PairHash(a, ax->word), table.pairs->bits)], *ax, one, n);
  EXPECT_EQ((CountList{{"c", 1}}), CountsOf(table, single, n));
  EXPECT_EQ(nullptr, FindNWord(table, a, c));  // both words known, never a pair
  EXPECT_EQ(nullptr, FindNWord(table, c, a));
  EXPECT_EQ(nullptr, FindNWord(table, b, table.start_word));
  ASSERT_NE(nullptr, FindNWord(table, b, a));  // (b, a) is its own pair
  EXPECT_NE(FindNWord(table, a, b), FindNWord(table, b, a));
}

TEST(FindNWord, EveryContextOfACrowdedIndex) {
  // One bucket of some thousand contexts: the index's probes collide and
  // wrap. Every recorded pair is found, and no other pair of its words.
  std::mt19937 gen(11);
  std::string body;
  for (int i = 0; i < 6000; ++i) body += std::string("w").append(std::to_string(gen() % 300)).append(" ");
  HashTable table;
  BuildTable(table, {body}, BuildPlan{1, body.size() + 1, std::size_t{1} << 20});
  ASSERT_EQ(0u, table.pairs->bits);
  const ContextBucket& bucket = table.pairs->buckets[0];
  ASSERT_GT(bucket.contexts, 3000u);
  std::set<std::pair<WordId, WordId>> recorded;
  for (const NWord& nword : bucket.nwords) {
    if (nword.n == 0) continue;
    recorded.insert({nword.w1, nword.word});
    ASSERT_EQ(&nword, FindNWord(table, nword.w1, nword.word)) << Name(table, nword.w1) << " " << Name(table, nword.word);
  }
  EXPECT_EQ(bucket.contexts, recorded.size());
  int absent = 0;
  for (const auto& [w1, w2] : recorded)
    if (!recorded.count({w2, w1})) {
      EXPECT_EQ(nullptr, FindNWord(table, w2, w1)) << Name(table, w2) << " " << Name(table, w1);
      ++absent;
    }
  EXPECT_GT(absent, 1000);
}

TEST(GetThirdWord, DrawsByCountAndReturnsTheEndWord) {
  HashTable table;
  TableOfTrios(table);
  const WordId a = FindWord(table, "a"), b = FindWord(table, "b");
  const WordId c = FindWord(table, "c"), d = FindWord(table, "d");
  for (unsigned seed = 1; seed < 30; ++seed) {
    std::srand(seed);
    const int r = std::rand();
    std::srand(seed);
    EXPECT_EQ(r % 3 == 2 ? d : c, GetThirdWord(table, a, b)) << seed;
  }
  EXPECT_EQ(table.words.end_word, GetThirdWord(table, b, a));
  EXPECT_EQ(kNone, GetThirdWord(table, a, c));  // never recorded
}
