#include "second_order/pairs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>

#include "common/hash.h"
#include "second_order/count2.h"
#include "tests/reference_chain.h"
#include "tests/table_dump.h"

namespace {

// The contexts (a, b): c:2 d:1, (a, x): c:1 and (b, a): <end>:1, with the
// triples that the bodies' openings and ends add.
Model TableOfTrios() { return BuildOf({"a b c ", "a b d ", "a b c ", "a x c ", "b a "}); }

// One bucket of whole triples, of ids below `words`, counted and filed.
// The store lies in the records' array, which the caller keeps.
SecondOrder FiledTrios(PodArray<Trio>& records, std::size_t words) {
  SecondOrder pairs;
  pairs.runs.assign_zeroed(words);
  pairs.buckets.resize(1);
  pairs.dealt = DealtBucketsFor(1, 0, words);
  PodView<Trio> view(records);
  SortAndFileTrios(pairs, 0, view, kFixedKeys);
  return pairs;
}

}  // namespace

TEST(FindNWord, FindsRecordedPairsOnly) {
  const Model table = TableOfTrios();
  const WordId a = IdOf(table, "a"), b = IdOf(table, "b"), c = IdOf(table, "c");
  const NWord* ab = FindNWord(*table.pairs, a, b);
  ASSERT_NE(nullptr, ab);
  EXPECT_EQ(b, ab->word);
  const ContextBucket& bucket = BucketOfWord(table, a);
  Successor one;
  std::uint32_t n = 0;
  const Successor* thirds = ThirdsOf(bucket, *ab, one, n);
  EXPECT_EQ((CountList{{"c", 2}, {"d", 1}}), CountsOf(table, thirds, n));
  EXPECT_EQ(3u, thirds[n - 1].total);
  // A pair followed by one word only holds it: (a, x) by c, once.
  const NWord* ax = FindNWord(*table.pairs, a, IdOf(table, "x"));
  ASSERT_NE(nullptr, ax);
  const Successor* single =
      ThirdsOf(BucketOfWord(table, a), *ax, one, n);
  EXPECT_EQ((CountList{{"c", 1}}), CountsOf(table, single, n));
  EXPECT_EQ(nullptr, FindNWord(*table.pairs, a, c));  // both words known, never a pair
  EXPECT_EQ(nullptr, FindNWord(*table.pairs, c, a));
  EXPECT_EQ(nullptr, FindNWord(*table.pairs, b, table.words.start_word));
  ASSERT_NE(nullptr, FindNWord(*table.pairs, b, a));  // (b, a) is its own pair
  EXPECT_NE(FindNWord(*table.pairs, a, b), FindNWord(*table.pairs, b, a));
}

TEST(FindNWord, EveryContextOfHubWordsAndNoOther) {
  // A few hub words, each followed by hundreds of others: long runs, found
  // by binary search. Every recorded pair is found, and no other pair of
  // its words.
  std::mt19937 gen(11);
  std::string body;
  for (int i = 0; i < 6000; ++i) {
    body += std::string("h").append(std::to_string(gen() % 4)).append(" ");
    body += std::string("w").append(std::to_string(gen() % 900)).append(" ");
  }
  const Model table = BuildOf({body}, BuildPlan{1, body.size() + 1, 64});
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
  const SecondOrder& pairs = *table.pairs;
  std::uint32_t longest = 0;
  for (WordId w1 = 0; w1 < pairs.runs.size(); ++w1) {
    const ContextRun run = pairs.runs[w1];
    longest = std::max(longest, run.n);
    const NWord* contexts = ContextsOf(RunBucket(pairs, w1)) + run.begin;
    for (std::uint32_t i = 0; i < run.n; ++i) {
      recorded.insert({w1, contexts[i].word});
      ASSERT_EQ(&contexts[i], FindNWord(pairs, w1, contexts[i].word)) << Name(table, w1);
    }
  }
  EXPECT_EQ(want, recorded);
  EXPECT_GT(longest, 500u);
  int absent = 0;  // pairs whose reverse was never recorded
  for (const auto& [w1, w2] : recorded)
    if (!recorded.count({w2, w1})) {
      EXPECT_EQ(nullptr, FindNWord(pairs, w2, w1)) << Name(table, w2) << " " << Name(table, w1);
      ++absent;
    }
  EXPECT_GT(absent, 500);
}

TEST(SortAndFileTrios, AContextHoldsOnlyAWordSaidOnceThatFitsBesideTheFlag) {
  // Bucket 0's contexts under first word 1, in order of first occurrence:
  // (1, 5) by 7 once, (1, 3) by a word whose id needs the flag's bit, once,
  // (1, 4) by 9 twice, (1, 2) by 6 once and then 8 twice.
  const WordId big = kOnceThird + 2;
  PodArray<Trio> records;
  for (const Trio& t : {Trio{1, 5, 7}, Trio{1, 3, big}, Trio{1, 4, 9}, Trio{1, 2, 6}, Trio{1, 4, 9}, Trio{1, 2, 8},
                        Trio{1, 2, 8}})
    records.push_back(t);
  const SecondOrder pairs = FiledTrios(records, 6);
  const ContextBucket& bucket = pairs.buckets[0];
  EXPECT_EQ(3u, bucket.lists);  // all but (1, 5)'s
  const std::vector<std::pair<WordId, std::vector<Successor>>> want{
      {2, {{6, 1}, {8, 3}}}, {3, {{big, 1}}}, {4, {{9, 2}}}, {5, {{7, 1}}}};
  ASSERT_EQ(4u, pairs.runs[1].n);
  for (std::size_t i = 0; i < want.size(); ++i) {
    const NWord* context = FindNWord(pairs, 1, want[i].first);
    ASSERT_EQ(ContextsOf(bucket) + i, context) << want[i].first;  // sorted by second word
    Successor one;
    std::uint32_t n = 0;
    const Successor* thirds = ThirdsOf(bucket, *context, one, n);
    ASSERT_EQ(want[i].second.size(), n) << want[i].first;
    for (std::uint32_t j = 0; j < n; ++j) {
      EXPECT_EQ(want[i].second[j].word, thirds[j].word) << want[i].first;
      EXPECT_EQ(want[i].second[j].total, thirds[j].total) << want[i].first;
    }
  }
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

TEST(SortAndFileTrios, SortsPairsThatDifferInEveryByte) {
  // Whole triples keyed by their pair: second words that differ in each of
  // their four bytes, under two first words, and one context long enough
  // that its third words are keyed in a table. Each context's list comes
  // out in order of first occurrence, each run sorted by second word.
  const WordId seconds[] = {0x7F000001, 0x00FF0000, 0x00000100, 0x01000005, 2, 0x7F000000};
  std::mt19937 gen(5);
  PodArray<Trio> records;
  std::map<std::pair<WordId, WordId>, CountList> want;
  for (int i = 0; i < 400; ++i) {
    const WordId w1 = gen() % 3 ? 1 : 3, w2 = seconds[gen() % 6];
    const WordId w3 = w2 == 2 ? static_cast<WordId>(gen() % 40) : static_cast<WordId>(gen() % 3) << 24;
    records.push_back(Trio{w1, w2, w3});
    CountList& list = want[{w1, w2}];
    auto entry = std::find_if(list.begin(), list.end(), [&](const auto& e) { return e.first == std::to_string(w3); });
    if (entry == list.end())
      list.emplace_back(std::to_string(w3), 1);
    else
      ++entry->second;
  }
  const SecondOrder pairs = FiledTrios(records, 4);
  const ContextBucket& bucket = pairs.buckets[0];
  std::size_t contexts = 0;
  for (const WordId w1 : {WordId{1}, WordId{3}}) {
    const ContextRun run = pairs.runs[w1];
    const NWord* in_run = ContextsOf(bucket) + run.begin;
    for (std::uint32_t i = 0; i + 1 < run.n; ++i) EXPECT_LT(in_run[i].word, in_run[i + 1].word) << w1;
    contexts += run.n;
  }
  ASSERT_EQ(want.size(), contexts);
  for (const auto& [pair, list] : want) {
    const NWord* context = FindNWord(pairs, pair.first, pair.second);
    ASSERT_NE(nullptr, context) << pair.first << " " << pair.second;
    Successor one;
    std::uint32_t n = 0;
    const Successor* thirds = ThirdsOf(bucket, *context, one, n);
    CountList got;
    std::uint32_t before = 0;
    for (std::uint32_t j = 0; j < n; ++j) {
      got.emplace_back(std::to_string(thirds[j].word), thirds[j].total - before);
      before = thirds[j].total;
    }
    EXPECT_EQ(list, got) << pair.first << " " << pair.second;
  }
}
