/*
 * Builds first-order tables from short bodies and checks, looked up by text, which words follow a
 * word and how often, then walks the raw probs chains to check that their counts add up to the
 * owner's.
 */
#include <gtest/gtest.h>

#include "common/variant.h"
#include "tests/table_dump.h"

TEST(DoStats1, RecordsEveryPairFromStartToEnd) {
  const struct {
    std::vector<std::string> bodies;
    std::vector<std::pair<std::string, CountList>> want;
  } cases[] = {
      {{"a b c "}, {{"\t", {{"a", 1}}}, {"a", {{"b", 1}}}, {"b", {{"c", 1}}}, {"c", {{"<end>", 1}}}}},
      {{"a b c"}, {{"\t", {{"a", 1}}}, {"a", {{"b", 1}}}, {"b", {{"<end>", 1}}}}},
      {{"hello"}, {{"\t", {{"<end>", 1}}}}},
      {{"a b ", "hello"}, {{"\t", {{"a", 1}, {"<end>", 1}}}, {"b", {{"<end>", 1}}}}},
      {{"a \t b "}, {{"\t", {{"a", 1}, {"b", 1}}}, {"a", {{"\t", 1}}}}},
      {{"a b a c "}, {{"a", {{"b", 1}, {"c", 1}}}, {"b", {{"a", 1}}}}},
      {{"a b ", "c d "}, {{"\t", {{"a", 1}, {"c", 1}}}, {"b", {{"<end>", 1}}}}},
      {{"x\ny z "}, {{"\t", {{"x\ny", 1}}}, {"x\ny", {{"z", 1}}}}},
  };
  for (const auto& c : cases) {
    HashTable table;
    BuildTable(table, c.bodies);
    // Just the words a case lists are compared, so "a b a c " can leave out the lists of the start
    // token and of c.
    for (const auto& [word, list] : c.want)
      EXPECT_EQ(list, SuccessorsOf(table, word)) << "word " << word << " of " << c.bodies[0];
  }
}

TEST(DoStats1, CountsAddUpToTheOwners) {
  HashTable table;
  BuildTable(table, {"a b a c a b ", "b b b a", "c\n a "});
  for (const Word& w : table.words) {
    std::uint32_t sum = 0;
    for (std::uint32_t p = w.probs; p != kNone; p = table.probs[p].next) sum += table.probs[p].count;
    EXPECT_EQ(w.count, sum);
    if (w.text) {
      EXPECT_GT(w.count, 0u) << w.text;  // every word has a way on
    }
  }
  // The first body gives a three successors (b, c, b) and the third gives it the end; the second
  // body's last a lacks a SPACE and is no token.
  EXPECT_EQ(4u, table.words[FindWord(table, "a")].count);
}
