/*
 * Checks that a text is regenerated until it has enough line feeds, and that output never
 * overwrites an input. The regeneration tests depend on the std::rand sequence: std::srand fixes
 * it, ComposeText draws the first text from it, and MeetLineMinimum continues from there, so
 * seeding, composing and regenerating must keep that order.
 */
#include "common/flow.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "common/variant.h"
#include "tests/table_dump.h"

// The number is a minimum, not an exact count: three feeds satisfy 1, and zero or a negative
// number is met by any text.
TEST(LineNumberCheck, CountsLineFeeds) {
  const struct {
    const char* text;
    int numlines;
    bool want;
  } cases[] = {
      {"a\nb\n", 2, true}, {"a\nb\n", 3, false}, {"", 0, true},
      {"no feeds", 1, false}, {"\n\n\n", 1, true}, {"x", -5, true},
  };
  for (const auto& c : cases) EXPECT_EQ(c.want, LineNumberCheck(c.text, c.numlines)) << c.text;
}

// Reading stops at the first non-digit, and 2147483648, one past the largest int, stays at
// 2147483647 instead of wrapping.
TEST(ParseLineCount, LeadingDigitsSaturate) {
  const struct {
    const char* word;
    int want;
  } cases[] = {
      {"0", 0}, {"3", 3}, {"12abc", 12}, {"007", 7}, {"2147483647", 2147483647},
      {"2147483648", 2147483647}, {"99999999999999999999999", 2147483647},
  };
  for (const auto& c : cases) EXPECT_EQ(c.want, ParseLineCount(c.word)) << c.word;
}

TEST(MeetLineMinimum, RegeneratesWithoutReseeding) {
  const Model table = BuildOf({"a a \n a a a \n a \n b "});
  testing::internal::CaptureStdout();
  unsigned seed = 1;
  for (;; ++seed) {  // a seed whose first text falls short of two lines
    std::srand(seed);
    if (!LineNumberCheck(ComposeText(table).value(), 2)) break;
  }
  // The texts that follow in the same sequence: the first with two wins.
  std::srand(seed);
  // Drops the short first text, so the search below starts at the second, as MeetLineMinimum will.
  ComposeText(table);
  std::string want;
  // Empty can mean "not found yet" because a text with two line feeds is never empty.
  while (want.empty())
    if (std::string t = ComposeText(table).value(); LineNumberCheck(t, 2)) want = t;
  // Rewinds to the same seed; reseeding inside MeetLineMinimum would replay the short text and
  // break the match with want.
  std::srand(seed);
  std::string text = ComposeText(table).value();
  EXPECT_EQ(Regeneration::kMet, MeetLineMinimum(table, 2, text));
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(want, text);
}

TEST(MeetLineMinimum, SaysAtOnceWhenItCannotBeMet) {
  const struct {
    std::vector<std::string> bodies;
    int numlines;
    const char* printed;
  } cases[] = {
      {{"no line feeds here "}, 1,
       "No text can have 1 lines: no word of the input holds a line feed\n"},
      {{"a\nb "}, 40000, "No text can have 40000 lines: a text holds at most 34996 line feeds\n"},
      {{"a\nb "}, 2147483647,
       "No text can have 2147483647 lines: a text holds at most 34996 line feeds\n"},
  };
  for (const auto& c : cases) {
    const Model table = BuildOf(c.bodies);
    std::srand(1);
    testing::internal::CaptureStdout();
    std::string text = ComposeText(table).value();
    EXPECT_EQ(Regeneration::kImpossible, MeetLineMinimum(table, c.numlines, text));
    // Capture began before ComposeText, so equality also requires that composing prints nothing.
    EXPECT_EQ(c.printed, testing::internal::GetCapturedStdout());
  }
}

TEST(MeetLineMinimum, GivesUpAfterTheBound) {
  // Line feeds exist, but no text holds more than one.
  const Model table = BuildOf({"a\nb "});
  std::srand(1);
  testing::internal::CaptureStdout();
  std::string text = ComposeText(table).value();
  // Two lines is below the 34996 bound reported for this same body, so the request is tried rather
  // than refused at once.
  EXPECT_EQ(Regeneration::kGaveUp, MeetLineMinimum(table, 2, text));
  EXPECT_EQ("Gave up after 10000 texts: none had 2 lines\n", testing::internal::GetCapturedStdout());
}

TEST(DoOutput, TheFileOpenedIsComparedWithTheInputsAgain) {
  // The name checked at the start may lead to an input by the time the
  // output is opened (renamed meanwhile): the file opened is refused too.
  const std::string path = testing::TempDir() + "/flow_output_" + std::to_string(getpid());
  std::FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(nullptr, f);
  std::fputs("a b c ", f);
  std::fclose(f);
  struct stat st{};
  ASSERT_EQ(0, stat(path.c_str(), &st));
  const Model table = BuildOf({"a b c "});
  // The first entry shares the device but not the inode, so both must match, and the message must
  // name the second.
  const std::vector<InputId> inputs = {{st.st_dev, st.st_ino + 1, "elsewhere", false},
                                       {st.st_dev, st.st_ino, "corpus.txt", false}};
  testing::internal::CaptureStderr();
  EXPECT_EQ(Output::kIsAnInput, DoOutput(path.c_str(), table, 0, 1, inputs));
  EXPECT_EQ(std::string(kProgramName) + ": the output file \"" + path +
                "\" is the input file \"corpus.txt\": nothing is written\n",
            testing::internal::GetCapturedStderr());
  // Sixteen bytes exceed the six written, so appended output would show up too.
  std::string kept(16, '\0');
  f = std::fopen(path.c_str(), "rb");
  kept.resize(std::fread(kept.data(), 1, kept.size(), f));
  std::fclose(f);
  EXPECT_EQ("a b c ", kept);
  // Without the matching entry the same path is accepted: identity caused the refusal, not the
  // name.
  EXPECT_EQ(Output::kWritten, DoOutput(path.c_str(), table, 0, 1, {inputs[0]}));
  std::remove(path.c_str());
}
