/*
 * Builds second-order tables from short files, each put behind kBodyPrefix, and compares the start
 * token's list of openings and the full set of triples with what is expected. Triples flattens the
 * nested chains, from a word through its nwords to their nprobs, into lines that compare in one
 * step.
 */
#include <gtest/gtest.h>

#include "common/variant.h"
#include "second_order/pairs.h"
#include "tests/table_dump.h"

namespace {

// The triples recorded, as "w1 w2 w3:count", in first-word order.
std::vector<std::string> Triples(const HashTable& table) {
  std::vector<std::string> out;
  // The wanted lists depend on this order, first word's id and then its chain: for "a b a c " both
  // pairs of a come before b|a.
  for (WordId w = 0; w < table.words.size(); ++w)
    for (NWordId n = table.words[w].nwords; n != kNone; n = table.nwords[n].next)
      for (const auto& [third, count] : ListFrom(table, table.nprobs, table.nwords[n].probs))
        out.push_back(Name(table, w) + "|" + Name(table, table.nwords[n].word) + "|" + third + ":" +
                      std::to_string(count));
  return out;
}

}  // namespace

TEST(DoStats2, OpeningPairAndEveryTriple) {
  using V = std::vector<std::string>;
  const struct {
    std::vector<std::string> files;
    CountList start;
    V triples;
  } cases[] = {
      {{"a b c "}, {{"a", 1}}, {"\t|a|b:1", "a|b|c:1", "b|c|<end>:1"}},
      {{"a b c"}, {{"a", 1}}, {"\t|a|b:1", "a|b|<end>:1"}},
      {{"w "}, {{"w", 1}}, {"\t|w|<end>:1"}},
      {{"hello"}, {}, {}},
      {{""}, {}, {}},
      {{"a b a c "}, {{"a", 1}}, {"\t|a|b:1", "a|b|a:1", "a|c|<end>:1", "b|a|c:1"}},
      {{"a b ", "c d "}, {{"a", 1}, {"c", 1}}, {"\t|a|b:1", "\t|c|d:1", "a|b|<end>:1", "c|d|<end>:1"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> bodies;
    // With "hello" the prefix's start token is the one token left, so neither an opening nor a
    // triple is recorded.
    for (const std::string& f : c.files) bodies.push_back(std::string(kBodyPrefix) + f);
    HashTable table;
    BuildTable(table, bodies);
    EXPECT_EQ(c.start, SuccessorsOf(table, "\t")) << c.files[0];
    EXPECT_EQ(c.triples, Triples(table)) << c.files[0];
    for (const Word& w : table.words)  // first-order lists only for the start token
      if (w.text && std::string_view(w.text) != "\t") {
        EXPECT_EQ(kNone, w.probs) << w.text;
      }
  }
}
