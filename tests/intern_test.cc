#include "common/intern.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "tests/reference_chain.h"
#include "tests/test_corpus.h"

namespace {

// Files of tokens from a vocabulary of `distinct` texts, some sharing their
// first seven bytes (the part of a text its slot holds), some with line
// feeds, and now and then a file without a final SPACE.
std::vector<std::string> Files(unsigned seed, int files, int tokens, int distinct) {
  std::mt19937 gen(seed);
  static const char* const kStems[] = {"abcdefg", "abcdefgh", "abcdefgi", "a", "", "x\ny", "abcdef\n"};
  std::vector<std::string> out(files);
  for (std::string& f : out) {
    for (int i = 0; i < tokens; ++i) {
      const unsigned k = gen() % distinct;
      f += kStems[k % 7] + std::to_string(k / 7);
      f += gen() % 6 ? " " : "  ";
    }
    if (gen() % 3 == 0) f += "cut";
  }
  return out;
}

}  // namespace

TEST(InternCorpus, TheStreamOfEveryPlanIsTheCorpus) {
  const struct {
    int files, tokens, distinct;
    BuildPlan plan;
    bool grows = false;
  } cases[] = {
      {1, 50, 10, {1, 1 << 20, 0}},    {3, 50, 10, {1, 1, 0}},     {3, 50, 10, {2, 1, 0}},
      {4, 30, 20, {3, 7, 0}},          {5, 200, 40, {8, 64, 0}},   {1, 0, 1, {8, 3, 0}},
      // Far more distinct texts than the first guess: the table grows
      // several times between rounds while eight workers run.
      {2, 40000, 1000000, {8, 4096, 0}, true},
  };
  for (const auto& c : cases) {
    const std::vector<std::string> files = Files(c.tokens + c.files, c.files, c.tokens, c.distinct);
    Corpus corpus;
    for (const std::string& f : files) AddBody(corpus, f);
    WordTable table;
    InitWordTable(table, kFixedKeys);
    ASSERT_EQ(1024u, table.slots.size());
    const std::vector<TokenPiece> pieces = InternCorpus(corpus, table, c.plan);
    const std::string where = std::to_string(c.files) + " files, " + std::to_string(c.plan.threads) + " threads";
    std::vector<WordId> stream;
    for (const TokenPiece& piece : pieces) stream.insert(stream.end(), piece.ids.begin(), piece.ids.end());
    std::vector<WordId> want_ends;
    std::map<std::string, WordId> id_of;
    std::size_t at = 0;
    bool line_feed = false;
    for (const std::string& f : files) {
      if (f.empty()) continue;
      for (const std::string& token : ref::Split(f)) {
        ASSERT_LT(at, stream.size()) << where;
        ASSERT_NE(kBodyEnd, stream[at]) << where << " token " << at;
        EXPECT_EQ(token, WordText(table.words, stream[at])) << where << " token " << at;
        const auto [it, fresh] = id_of.emplace(token, stream[at]);
        EXPECT_EQ(it->second, stream[at]) << where << ": one id per text, " << token;
        line_feed |= token.find('\n') != std::string::npos;
        ++at;
      }
      ASSERT_LT(at, stream.size()) << where;
      EXPECT_EQ(kBodyEnd, stream[at++]) << where;
    }
    EXPECT_EQ(stream.size(), at) << where;
    EXPECT_EQ(line_feed, table.words.has_line_feed) << where;
    std::map<WordId, std::string> text_of;  // distinct texts, distinct ids
    for (const auto& [text, id] : id_of) EXPECT_TRUE(text_of.emplace(id, text).second) << where << " " << text;
    EXPECT_EQ(table.words.start_word, FindWord(table, "\t"));
    if (c.grows) {
      // A plan that samples nothing starts the table at its first size:
      // grown several times since.
      EXPECT_GE(table.slots.size(), 4 * kFirstSlots) << where;
    }
  }
}

TEST(EstimateWords, ASampleSizesTheTableForListsOfWordsAndText) {
  // Distinct words (where sizing matters most: a table grown past a guess
  // would hold twice their room), a small vocabulary repeated, and a corpus
  // the sample reads whole; never more than the tokens, nothing sampled
  // from nothing. A small vocabulary's table is taken whole, so its
  // estimate may pass the words by a little.
  std::string distinct, repeated, tiny = "a b c a b ";
  for (int i = 0; i < 800000; ++i) distinct.append("w").append(std::to_string(i)).append(" ");
  std::mt19937 gen(3);
  while (repeated.size() < distinct.size()) repeated.append("v").append(std::to_string(gen() % 1000)).append(" ");
  const struct {
    const std::string* body;
    std::size_t low, high;
  } cases[] = {{&distinct, 720000, 880000}, {&repeated, 1000, 1100}, {&tiny, 3, 3}};
  for (const auto& c : cases) {
    Corpus corpus;
    AddBody(corpus, *c.body);
    const std::size_t estimate = EstimateWords(corpus, 64 << 10, kFixedKeys.text);
    EXPECT_GE(estimate, c.low) << c.body->substr(0, 20);
    EXPECT_LE(estimate, c.high) << c.body->substr(0, 20);
    EXPECT_EQ(0u, EstimateWords(corpus, 0, kFixedKeys.text));
  }
  EXPECT_EQ(0u, EstimateWords(Corpus{}, 64 << 10, kFixedKeys.text));
  Corpus ones;
  AddBody(ones, std::string(1 << 20, 'x') + " ");
  EXPECT_EQ(1u, EstimateWords(ones, 64 << 10, kFixedKeys.text)) << "one token, longer than the windows";
}

TEST(PlanBuild, EveryWorkerHasWorkAndMoreBytesNeverFewerThreads) {
  // Over sizes from nothing to 4 GB and requests from 0 to 64 threads: at
  // least one thread and never more than asked; a poem on one; a large
  // corpus on every thread asked; as many pieces as workers at least, so
  // no worker waits with nothing; threads that never drop as the corpus
  // grows.
  for (unsigned threads : {0u, 1u, 2u, 3u, 8u, 15u, 64u}) {
    unsigned before = 1;
    for (std::size_t bytes = 0; bytes < (std::size_t{4} << 30); bytes = bytes * 3 + 1000) {
      const BuildPlan plan = PlanBuild(bytes, threads);
      const std::string where = std::to_string(bytes) + " bytes, " + std::to_string(threads) + " threads";
      ASSERT_GE(plan.threads, 1u) << where;
      ASSERT_LE(plan.threads, std::max(threads, 1u)) << where;
      ASSERT_GE(plan.threads, before) << where;
      before = plan.threads;
      ASSERT_GT(plan.piece_bytes, 0u) << where;
      ASSERT_GT(plan.bucket_records, 0u) << where;
      const std::size_t pieces = bytes / plan.piece_bytes + 1;
      ASSERT_GE(pieces, plan.threads) << where;
      if (plan.threads == 1) {
        ASSERT_GT(plan.piece_bytes, bytes) << where << ": one thread, one piece";
      }
    }
    EXPECT_EQ(1u, PlanBuild(2000, threads).threads) << "a poem";
    EXPECT_EQ(std::max(threads, 1u), PlanBuild(std::size_t{1} << 30, threads).threads) << "a large corpus";
  }
}
