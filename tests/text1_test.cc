#include <gtest/gtest.h>

#include "common/variant.h"
#include "tests/reference_chain.h"
#include "tests/table_dump.h"

TEST(ComposeText1, OnePathCorporaGiveOneText) {
  const struct {
    std::vector<std::string> files;
    const char* want;
  } cases[] = {
      {{"a b c "}, " \t a b c"},
      {{"a b c"}, " \t a b"},
      {{"hello"}, " \t"},
      {{"one\ntwo three\n "}, " \t one\ntwo three\n"},  // line feeds ride inside tokens
  };
  for (const auto& c : cases)
    for (unsigned seed : {1u, 2u, 99u}) {
      const Outcome run = Compose(c.files, seed);
      EXPECT_EQ(c.want, run.text.value_or("<none>")) << c.files[0];
      EXPECT_EQ("", run.printed);
    }
}

TEST(ComposeText1, NoBodyIsAnError) {
  const Outcome run = Compose(std::vector<std::string>{}, 1);
  EXPECT_FALSE(run.text.has_value());
  EXPECT_EQ("error\n", run.printed);
}

TEST(ComposeText1, DrawsChooseThePath) {
  // The start token has successors a:1 and the end word:1; a draw of 1 ends
  // the text at once.
  unsigned seed = SeedWhere(1, [](const std::vector<int>& d) { return d[0] % 2 == 1; });
  EXPECT_EQ(" \t", Compose({"a b ", "hello"}, seed).text.value());
  seed = SeedWhere(1, [](const std::vector<int>& d) { return d[0] % 2 == 0; });
  EXPECT_EQ(" \t a b", Compose({"a b ", "hello"}, seed).text.value());

  // A lone TAB in the corpus is the start token: draws 0, 0, 1, 0.
  seed = SeedWhere(4, [](const std::vector<int>& d) { return d[0] % 2 == 0 && d[2] % 2 == 1; });
  EXPECT_EQ(" \t a \t b", Compose({"a \t b "}, seed).text.value());
}

TEST(ComposeText1, LoopFollowsTheDrawsForEverySeed) {
  // a -> b (r % 2 == 0) loops back through b -> a; a -> c (r % 2 == 1) ends.
  for (unsigned seed = 1; seed <= 40; ++seed) {
    std::srand(seed);
    std::string want = " \t";
    std::rand();  // start -> a
    want += " a";
    while (std::rand() % 2 == 0) {
      want += " b";
      std::rand();  // b -> a
      want += " a";
    }
    want += " c";
    EXPECT_EQ(want, Compose({"a b a c "}, seed).text.value()) << seed;
  }
}

TEST(ComposeText1, OneDrawPerWord) {
  // " \t a b c": four words, four draws; the fifth value is the next one.
  std::srand(5);
  int draws[5];
  for (int& d : draws) d = std::rand();
  Compose({"a b c "}, 5);
  EXPECT_EQ(draws[4], std::rand());
}

TEST(ComposeText1, CapacityIsExact) {
  const std::string fits(kMaxText - 1 - 3, 'x');  // " \t " + fits is 34,999 bytes
  const std::string over(kMaxText - 1 - 2, 'x');
  const struct {
    std::string body, want, printed;
  } cases[] = {
      {fits + " ", " \t " + fits, ""},
      {fits + " b ", " \t " + fits, "MAXTEXT reached\n"},
      {over + " ", " \t", "MAXTEXT reached\n"},
  };
  for (const auto& c : cases) {
    const Outcome run = Compose({c.body}, 3);
    EXPECT_EQ(c.want.size(), run.text.value().size());
    EXPECT_EQ(c.want, run.text.value());
    EXPECT_EQ(c.printed, run.printed);
  }
}

TEST(ComposeText1, MatchesThePlainModelOnRandomCorpora) {
  for (unsigned corpus = 0; corpus < 300; ++corpus) {
    const std::vector<std::string> files = ref::RandomFiles(corpus);
    const Reference model = ReferenceOf(1, files);
    const Model table = BuildOf(files);
    for (unsigned seed : {corpus + 1, corpus * 31 + 7}) {
      const std::optional<std::string> want = TextOf(model, seed);
      const Outcome run = Compose(table, seed);
      ASSERT_EQ(want, run.text) << "corpus " << corpus << " seed " << seed;
      EXPECT_EQ(std::string::npos, run.printed.find("error2")) << corpus;
    }
  }
}
