#include "common/table.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

// P. J. Weinberger's hash of the definition, 0 .. 1008, bytes counted as
// signed; the absent text hashes to 0. The table hashes otherwise; these
// are the values the definition gives its bucket chains.
std::uint32_t hashpjw(std::string_view text) {
  if (text.data() == nullptr) return 0;
  std::uint32_t h = 0;
  for (char ch : text) {
    if (ch == '\0') break;
    h = (h << 4) + static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<std::int8_t>(ch)));
    const std::uint32_t g = h & 0xF0000000u;
    if (g != 0) h ^= g ^ (g >> 24);
  }
  return h % 1009;
}

}  // namespace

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
  WordTable table;
  InitWordTable(table, kFixedKeys);
  EXPECT_EQ(kNone, FindWord(table, kEndText));
  const WordId wr = InternWord(table, "wr");  // shared a bucket with the end word once
  const WordId empty = InternWord(table, "");
  EXPECT_EQ(kNone, FindWord(table, kEndText));
  const WordId end = InternWord(table, kEndText);
  EXPECT_EQ(end, FindWord(table, kEndText));
  EXPECT_EQ(nullptr, table.words.words[end].stored);
  EXPECT_EQ(wr, FindWord(table, "wr"));
  EXPECT_EQ(empty, FindWord(table, ""));
  EXPECT_NE(empty, end);
  EXPECT_EQ(end, InternWord(table, kEndText));
}

TEST(WordTable, OneWordPerTextByteForByte) {
  WordTable table;
  InitWordTable(table, kFixedKeys);
  const std::string_view texts[] = {"end", "End", "end.", "end.\n", "en\nd", "xb", "cpk", "gol"};
  WordId ids[8];
  for (int i = 0; i < 8; ++i) ids[i] = InternWord(table, texts[i]);
  EXPECT_EQ(table.words.start_word + 1, ids[0]);  // the start token comes first
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(ids[0] + i, ids[i]) << texts[i];  // numbered in order of insertion
    EXPECT_EQ(ids[i], FindWord(table, texts[i])) << texts[i];
    EXPECT_EQ(texts[i], WordText(table.words, ids[i]));
  }
  EXPECT_EQ(kNone, FindWord(table, "en"));
  EXPECT_TRUE(table.words.has_line_feed);
}

TEST(WordTable, ManyWordsSurviveGrowth) {
  WordTable table;
  InitWordTable(table, kFixedKeys);
  // Ids rise in order of insertion (a growth may skip some).
  std::vector<WordId> ids;
  for (int i = 0; i < 100000; ++i) {
    ids.push_back(InternWord(table, std::to_string(i)));
    ASSERT_LT(i == 0 ? table.words.start_word : ids[i - 1], ids[i]) << i;
  }
  for (int i = 0; i < 100000; i += 997) EXPECT_EQ(ids[i], FindWord(table, std::to_string(i)));
  for (int i = 0; i < 100000; i += 991) EXPECT_EQ(std::to_string(i), WordText(table.words, ids[i]));
  EXPECT_FALSE(table.words.has_line_feed);
  EXPECT_LE(table.handed.load(), table.room);  // no id reaches the room
  EXPECT_LE(std::size_t{table.room} * 10, table.slots.size() * 7);  // so the slots stay 70% free at most
}

TEST(WordTable, TextsOutliveTheirBodiesAndTheTable) {
  Words words;
  WordId id, end, start;
  {
    WordTable table;
    InitWordTable(table, kFixedKeys);
    // A body's bytes may go away: the table keeps its own copy.
    std::string body = "abc";
    id = InternWord(table, body);
    body = "xyz";
    end = InternWord(table, kEndText);
    start = table.words.start_word;
    words = EndInterning(table);
  }
  EXPECT_EQ("abc", WordText(words, id));
  EXPECT_EQ(kEndText.data(), WordText(words, end).data());
  EXPECT_EQ(end, words.end_word);
  EXPECT_EQ(start, words.start_word);
  EXPECT_EQ("\t", WordText(words, start));
}

TEST(WordTable, AHeadNotYetWrittenIsSettledByTheWholeText) {
  // A worker that has claimed a slot writes its head just after: a reader
  // meeting the slot before then (head 0) compares the Word's text, and
  // neither takes a second id for the same text nor matches another text.
  // A table that keeps no heads reads every head as 0.
  for (const bool heads : {true, false})
    for (const std::string text : {"short", "a text longer than seven bytes"}) {
      const std::string where = text + (heads ? "" : ", no heads");
      WordTable table;
      InitWordTable(table, kFixedKeys, heads);
      const WordId id = InternWord(table, text);
      const std::uint32_t hash = HashText(table.hasher, text);
      std::size_t slot = WordSlotOf(table, hash);
      while (table.slots.Key(slot) != SlotKey(hash, id)) slot = NextWordSlot(table, slot);
      table.slots.SetHead(slot, 0);
      EXPECT_EQ(id, FindWord(table, text)) << where;
      EXPECT_EQ(id, InternWord(table, text)) << where;
      // Another text whose hash and head a forged slot claims: the slot
      // names the word of `text`, so the other text is not it and gets its
      // own id.
      const std::string other = text + "!";
      const std::uint32_t other_hash = HashText(table.hasher, other);
      std::size_t free_slot = WordSlotOf(table, other_hash);
      while (table.slots.Key(free_slot) != kEmptyKey) free_slot = NextWordSlot(table, free_slot);
      table.slots.Key(free_slot) = SlotKey(other_hash, id);
      table.slots.SetHead(free_slot, 0);
      const WordId other_id = InternWord(table, other);
      EXPECT_NE(id, other_id) << where;
      EXPECT_EQ(other, WordText(table.words, other_id)) << where;
    }
}

TEST(WordTable, OneLoadHashesAsHashTextAndTextHead) {
  // Texts of 1 to 20 bytes, some with high bytes, read from a buffer whose
  // bytes after each text are not zero: the one load must mask them off.
  // Both hashes: the fast seeded one, and SipHash and tabulation once moved.
  const std::string buffer = "a\xE9" "bcdefghijklmnopqrstu\xFFvwxyz0123456789";
  for (const bool moved : {false, true}) {
    const TextHasher hasher =
        moved ? MovedHasher(kFixedKeys.text_seed, kFixedKeys.text) : TextHasher{kFixedKeys.text_seed, kFixedKeys.text, false};
    for (std::size_t at = 0; at < 4; ++at)
      for (std::size_t n = 1; n <= 20; ++n) {
        const std::string_view text(buffer.data() + at, n);
        std::uint32_t hash = 0;
        std::uint64_t head = 0;
        HashAndHead(hasher, text.data(), n, hash, head);
        EXPECT_EQ(HashText(hasher, text), hash) << "at " << at << " length " << n << " moved " << moved;
        EXPECT_EQ(TextHead(text), head) << "at " << at << " length " << n;
      }
  }
}
