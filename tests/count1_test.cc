/*
 * Builds successor tables from small in-memory texts and checks which words follow which, and how
 * often. The first test compares chosen words' lists, order included, with literal expectations.
 * The second checks that each word's stored total equals the sum of its entries.
 */
#include <gtest/gtest.h>

#include "common/variant.h"
#include "tests/table_dump.h"

TEST(BuildModel1, RecordsEveryPairFromStartToEnd) {
  const struct {
    // One string per file. A word counts only once a space ends it: "a b c" drops c, so b leads to
    // <end>. A newline stays inside the word.
    std::vector<std::string> files;
    // Need not name every word; those left out go unchecked. "\t" keys the start list, which a
    // literal tab word shares.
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
      // a word may follow itself; counts keep the order of first occurrence
      {{"x y x z x y x x "}, {{"x", {{"y", 2}, {"z", 1}, {"x", 1}, {"<end>", 1}}}, {"y", {{"x", 2}}}}},
      // an empty file gives no body: no (start, end) pair
      {{""}, {{"\t", {}}}},
      {{"", "a ", ""}, {{"\t", {{"a", 1}}}, {"a", {{"<end>", 1}}}}},
  };
  for (const auto& c : cases) {
    const Model table = BuildOf(c.files);
    for (const auto& [word, list] : c.want)
      EXPECT_EQ(list, SuccessorsOf(table, word)) << "word " << word << " of " << c.files[0];
  }
}

TEST(BuildModel1, CountsAddUpToTheOwners) {
  const Model table = BuildOf({"a b a c a b ", "b b b a", "c\n a "});
  for (WordId w = 0; w < table.words.words.size(); ++w) {
    // Ids that are not words have no list to check.
    if (!IsWord(table, w)) continue;
    const SuccList list = ListOf(table.succ, w);
    std::uint32_t sum = 0;
    for (const auto& entry : CountsOf(table, list.entries, list.n)) sum += entry.second;
    EXPECT_EQ(list.count, sum) << Name(table, w);
    if (w != table.words.end_word) {
      EXPECT_GT(list.count, 0u) << Name(table, w);  // every word has a way on
    }
  }
  // b, c, b from the first text and the end from the third; the second text's last a has no space
  // after it.
  EXPECT_EQ(4u, ListOf(table.succ, IdOf(table, "a")).count);
  EXPECT_EQ(0u, ListOf(table.succ, IdOf(table, kEndText)).count);
}
