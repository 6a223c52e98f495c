#include "second_order/pairs.h"

#include <gtest/gtest.h>

#include <random>
#include <set>

#include "common/hash.h"
#include "second_order/index.h"
#include "tests/reference_chain.h"
#include "tests/table_dump.h"

namespace {

// The contexts (a, b): c:2 d:1, (a, x): c:1 and (b, a): <end>:1, with the
// triples that the bodies' openings and ends add.
Model TableOfTrios() { return BuildOf({"a b c ", "a b d ", "a b c ", "a x c ", "b a "}); }

}  // namespace

TEST(FindNWord, FindsRecordedPairsOnly) {
  const Model table = TableOfTrios();
  const WordId a = IdOf(table, "a"), b = IdOf(table, "b"), c = IdOf(table, "c");
  const NWord* ab = FindNWord(*table.pairs, a, b);
  ASSERT_NE(nullptr, ab);
  EXPECT_EQ(b, ab->word);
  const ContextBucket& bucket = BucketOfPair(table, a, b);
  Successor one;
  std::uint32_t n = 0;
  const Successor* thirds = ThirdsOf(bucket, *ab, one, n);
  EXPECT_EQ((CountList{{"c", 2}, {"d", 1}}), CountsOf(table, thirds, n));
  EXPECT_EQ(3u, thirds[n - 1].total);
  // A pair followed by one word only holds it: (a, x) by c, once.
  const NWord* ax = FindNWord(*table.pairs, a, IdOf(table, "x"));
  ASSERT_NE(nullptr, ax);
  const Successor* single =
      ThirdsOf(BucketOfPair(table, a, ax->word), *ax, one, n);
  EXPECT_EQ((CountList{{"c", 1}}), CountsOf(table, single, n));
  EXPECT_EQ(nullptr, FindNWord(*table.pairs, a, c));  // both words known, never a pair
  EXPECT_EQ(nullptr, FindNWord(*table.pairs, c, a));
  EXPECT_EQ(nullptr, FindNWord(*table.pairs, b, table.words.start_word));
  ASSERT_NE(nullptr, FindNWord(*table.pairs, b, a));  // (b, a) is its own pair
  EXPECT_NE(FindNWord(*table.pairs, a, b), FindNWord(*table.pairs, b, a));
}

TEST(FindNWord, EveryContextOfACrowdedIndex) {
  // One bucket of some thousand contexts: the index's probes collide and
  // wrap. Every recorded pair is found, and no other pair of its words.
  std::mt19937 gen(11);
  std::string body;
  for (int i = 0; i < 6000; ++i) body += std::string("w").append(std::to_string(gen() % 300)).append(" ");
  const Model table = BuildOf({body}, BuildPlan{1, body.size() + 1, std::size_t{1} << 20});
  ASSERT_EQ(0u, table.pairs->bits);
  const ContextBucket& bucket = table.pairs->buckets[0];
  // The pairs of the body: the opening (end, start), (start, t1), (t1, t2), ..
  std::set<std::pair<WordId, WordId>> want{{table.words.end_word, table.words.start_word}};
  WordId previous = table.words.start_word;
  for (const std::string& t : ref::Split(body)) {
    const WordId id = IdOf(table, t);
    want.insert({previous, id});
    previous = id;
  }
  ASSERT_GT(want.size(), 3000u);
  std::set<std::pair<WordId, WordId>> recorded;
  for (const NWord& nword : bucket.nwords) {
    if (nword.n == 0) continue;
    recorded.insert({nword.w1, nword.word});
    ASSERT_EQ(&nword, FindNWord(*table.pairs, nword.w1, nword.word)) << Name(table, nword.w1) << " " << Name(table, nword.word);
  }
  EXPECT_EQ(want, recorded);
  int absent = 0;
  for (const auto& [w1, w2] : recorded)
    if (!recorded.count({w2, w1})) {
      EXPECT_EQ(nullptr, FindNWord(*table.pairs, w2, w1)) << Name(table, w2) << " " << Name(table, w1);
      ++absent;
    }
  EXPECT_GT(absent, 1000);
}

TEST(GetThirdWord, DrawsByCountAndReturnsTheEndWord) {
  const Model table = TableOfTrios();
  const WordId a = IdOf(table, "a"), b = IdOf(table, "b");
  const WordId c = IdOf(table, "c"), d = IdOf(table, "d");
  for (unsigned seed = 1; seed < 30; ++seed) {
    std::srand(seed);
    const int r = std::rand();
    std::srand(seed);
    EXPECT_EQ(r % 3 == 2 ? d : c, GetThirdWord(*table.pairs, a, b)) << seed;
  }
  EXPECT_EQ(table.words.end_word, GetThirdWord(*table.pairs, b, a));
  EXPECT_EQ(kNone, GetThirdWord(*table.pairs, a, c));  // never recorded
}

TEST(IndexContexts, PairsCraftedForItsSlotHashMoveItToSipHash) {
  // 20,000 contexts whose fast slot hash is 0, 1, 2, .. under the known
  // multiplier: all start at slot 0 of the bucket's index. Each has one
  // third word, whose count is its number.
  HashKeys known = kFixedKeys;
  std::uint64_t inverse = known.slot;
  for (int i = 0; i < 6; ++i) inverse *= 2 - known.slot * inverse;
  std::vector<std::uint64_t> owners;
  std::vector<ListSpan> spans;
  for (std::uint32_t c = 0; c < 20000; ++c) {
    owners.push_back((std::uint64_t{c} << 32) * inverse);
    spans.push_back(ListSpan{c, 1, c + 1});
  }
  const std::uint64_t n = owners.size();
  for (const bool crafted_for_it : {true, false}) {
    const HashKeys keys = crafted_for_it ? known : HashKeys{{1, 2}, {3, 4}, 0x452821E638D01377ull, 0xBE5466CF34E90C6Dull, 5};
    ContextBucket bucket;
    for (std::uint32_t c = 0; c < n; ++c) bucket.thirds.push_back(Successor{c + 7, c + 1});
    const std::uint64_t probes = IndexContexts(bucket, keys, owners, spans);
    EXPECT_EQ(crafted_for_it, bucket.moved);
    EXPECT_LT(probes, (kProbesPerOp + 8) * n + kProbeMargin) << crafted_for_it;
    SecondOrder pairs;
    pairs.keys = keys;
    pairs.buckets.push_back(std::move(bucket));
    for (std::uint32_t c = 0; c < n; c += 13) {
      const NWord* nword = FindNWord(pairs, static_cast<WordId>(owners[c] >> 32), static_cast<WordId>(owners[c]));
      ASSERT_NE(nullptr, nword) << c;
      Successor one;
      std::uint32_t k = 0;
      const Successor* thirds = ThirdsOf(pairs.buckets[0], *nword, one, k);
      ASSERT_EQ(1u, k);
      EXPECT_EQ(c + 7, thirds[0].word);
      EXPECT_EQ(c + 1, thirds[0].total);
    }
  }
}
