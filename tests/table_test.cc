#include "common/table.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

TEST(Hashpjw, KnownValues) {
  const struct {
    std::string_view text;
    std::uint32_t want;
  } cases[] = {
      {"", 0},          {"\t", 9},          {"a", 97},        {"abc", 265},
      {"the", 182},     {"Hello,", 785},    {"end.\n", 754},  {"zzzzzzzz", 200},
      {"\xE9t", 783},  // a high byte counts as negative
      {"wr", 0},        {"xb", 0},          {"cpk", 0},       {"gol", 0},
      {kEndText, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(c.want, hashpjw(c.text)) << "text: " << c.text;
}

TEST(WordTable, EndWordAndTextsNeverMix) {
  HashTable table;
  InitHashTable(table);
  EXPECT_EQ(kNone, FindWord(table, kEndText));
  const WordId wr = InternWord(table, "wr");  // hashes like the end word
  const WordId empty = InternWord(table, "");
  EXPECT_EQ(kNone, FindWord(table, kEndText));
  const WordId end = InternWord(table, kEndText);
  EXPECT_EQ(end, FindWord(table, kEndText));
  EXPECT_EQ(nullptr, table.words.words[end].text);
  EXPECT_EQ(wr, FindWord(table, "wr"));
  EXPECT_EQ(empty, FindWord(table, ""));
  EXPECT_NE(empty, end);
  EXPECT_EQ(end, InternWord(table, kEndText));
}

TEST(WordTable, OneWordPerTextByteForByte) {
  HashTable table;
  InitHashTable(table);
  const std::string_view texts[] = {"end", "End", "end.", "end.\n", "en\nd", "xb", "cpk", "gol"};
  WordId ids[8];
  for (int i = 0; i < 8; ++i) ids[i] = InternWord(table, texts[i]);
  EXPECT_EQ(table.start_word + 1, ids[0]);  // the start token comes first
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(ids[0] + i, ids[i]) << texts[i];  // numbered in order of insertion
    EXPECT_EQ(ids[i], FindWord(table, texts[i])) << texts[i];
    EXPECT_EQ(texts[i], WordText(table, ids[i]));
  }
  EXPECT_EQ(kNone, FindWord(table, "en"));
  EXPECT_TRUE(table.words.has_line_feed);
}

TEST(WordTable, ManyWordsSurviveGrowth) {
  HashTable table;
  InitHashTable(table);
  // Ids rise in order of insertion (a growth may skip some).
  std::vector<WordId> ids;
  for (int i = 0; i < 100000; ++i) {
    ids.push_back(InternWord(table, std::to_string(i)));
    ASSERT_LT(i == 0 ? table.start_word : ids[i - 1], ids[i]) << i;
  }
  for (int i = 0; i < 100000; i += 997) EXPECT_EQ(ids[i], FindWord(table, std::to_string(i)));
  for (int i = 0; i < 100000; i += 991) EXPECT_EQ(std::to_string(i), WordText(table, ids[i]));
  EXPECT_FALSE(table.words.has_line_feed);
}

TEST(WordTable, TextsOutliveTheirBodiesAndInterning) {
  HashTable table;
  InitHashTable(table);
  // A body's bytes may go away: the table keeps its own copy.
  std::string body = "abc";
  const WordId id = InternWord(table, body);
  body = "xyz";
  const WordId end = InternWord(table, kEndText);
  EXPECT_EQ("abc", WordText(table, id));
  EndInterning(table.words);  // the slots go; a lookup scans the words
  EXPECT_EQ(id, FindWord(table, "abc"));
  EXPECT_EQ(kNone, FindWord(table, "xyz"));
  EXPECT_EQ(end, FindWord(table, kEndText));
  EXPECT_EQ(table.start_word, FindWord(table, "\t"));
  EXPECT_TRUE(IsWord(table, id) && IsWord(table, end));
}

TEST(WordTable, OneLoadHashesAsHashTextAndTextHead) {
  // Texts of 1 to 20 bytes, some with high bytes, read from a buffer whose
  // bytes after each text are not zero: the one load must mask them off.
  const std::string buffer = "a\xE9" "bcdefghijklmnopqrstu\xFFvwxyz0123456789";
  for (std::size_t at = 0; at < 4; ++at)
    for (std::size_t n = 1; n <= 20; ++n) {
      const std::string_view text(buffer.data() + at, n);
      std::uint32_t hash = 0;
      std::uint64_t head = 0;
      HashAndHead(text.data(), n, hash, head);
      EXPECT_EQ(HashText(text), hash) << "at " << at << " length " << n;
      EXPECT_EQ(TextHead(text), head) << "at " << at << " length " << n;
    }
}
