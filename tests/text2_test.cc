/*
 * Runs the second-order Compose on small corpora and checks its text, what it prints and how many
 * random values it draws. Tests that predict draws call std::srand with the same seed first and
 * read std::rand; Compose then starts that global sequence over, so the next std::rand after it
 * shows how many values it used. The last test compares whole results with a plain model on random
 * corpora.
 */
#include <gtest/gtest.h>

#include "common/variant.h"
#include "second_order/pairs.h"
#include "tests/reference_chain.h"
#include "tests/table_dump.h"

TEST(ComposeText2, OnePathCorporaGiveOneText) {
  const struct {
    std::vector<std::string> files;
    // Only tokens that whitespace follows count, so "a b c" yields a and b and drops c.
    const char* want;
  } cases[] = {
      {{"a b c "}, " a b c"},
      {{"a b c"}, " a b"},
      {{"w "}, " w"},
      // The first-order chain could loop a -> b -> a; pairs cannot.
      {{"a b a c "}, " a b a c"},
      {{"x\ny z "}, " x\ny z"},
  };
  for (const auto& c : cases)
    for (unsigned seed : {1u, 2u, 99u}) {
      const Outcome run = Compose(c.files, seed);
      EXPECT_EQ(c.want, run.text.value_or("<none>")) << c.files[0];
      EXPECT_EQ("", run.printed);
    }
}

TEST(ComposeText2, NoTokenNoText) {
  // An unfinished token, an empty file and no file at all end alike: no text, and "error" printed.
  for (const auto& files : {std::vector<std::string>{"hello"}, {""}, {}}) {
    const Outcome run = Compose(files, 1);
    EXPECT_FALSE(run.text.has_value());
    EXPECT_EQ("error\n", run.printed);
  }
}

TEST(ComposeText2, TwoFilesNeverMix) {
  for (unsigned seed = 1; seed <= 20; ++seed) {
    std::srand(seed);
    // The first draw picks the opening: even takes the first file's, odd the second's.
    const char* want = std::rand() % 2 == 0 ? " a b" : " c d";
    EXPECT_EQ(want, Compose({"a b ", "c d "}, seed).text.value()) << seed;
  }
}

TEST(ComposeText2, KWordsUseKPlusOneDraws) {
  const Model table = BuildOf({"a b a c "});
  std::srand(8);
  int draws[6];
  for (int& d : draws) d = std::rand();
  Compose(table, 8);
  // One draw picks the start and one follows each word, so draws[0] to draws[4] are used up.
  EXPECT_EQ(draws[5], std::rand());  // four words, five draws
}

TEST(ComposeText2, CapacityIsExactAndSilent) {
  const std::string fits(kMaxText - 1 - 1, 'x');  // " " + fits is 49,999 bytes
  const std::string over(kMaxText - 1, 'x');
  // In the last case the first word already fails to fit: the text is present but empty, after the
  // starting draw alone.
  const struct {
    std::string file, want;
    int draws;
  } cases[] = {
      {fits + " ", " " + fits, 2},
      {fits + " b ", " " + fits, 2},  // stops before b: one word, two draws
      {over + " ", "", 1},
  };
  for (const auto& c : cases) {
    const Model table = BuildOf({c.file});
    std::srand(4);
    // The extra element is the value that must come next once Compose has taken its c.draws.
    std::vector<int> draws(c.draws + 1);
    for (int& d : draws) d = std::rand();
    const Outcome run = Compose(table, 4);
    EXPECT_EQ(c.want.size(), run.text.value().size());
    EXPECT_EQ(c.want, run.text.value());
    EXPECT_EQ("", run.printed);
    EXPECT_EQ(draws.back(), std::rand()) << c.want.size();
  }
}

TEST(ComposeText2, MatchesThePlainModelAndNeverErrs) {
  for (unsigned corpus = 0; corpus < 300; ++corpus) {
    const std::vector<std::string> files = ref::RandomFiles(corpus);
    const Reference model = ReferenceOf(2, files);
    const Model table = BuildOf(files);
    for (unsigned seed : {corpus + 1, corpus * 31 + 7}) {
      const std::optional<std::string> want = TextOf(model, seed);
      const Outcome run = Compose(table, seed);
      // Comparing the optionals also requires both sides to agree on having no text.
      ASSERT_EQ(want, run.text) << "corpus " << corpus << " seed " << seed;
      EXPECT_EQ(want ? "" : "error\n", run.printed) << corpus;
    }
  }
}
