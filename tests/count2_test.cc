/*
 * Builds a model from small in-memory texts and compares its opening-word counts and its dumped
 * pair contexts with hand-written tables.
 */
#include <gtest/gtest.h>

#include "common/variant.h"
#include "second_order/pairs.h"
#include "tests/table_dump.h"

TEST(BuildModel2, OpeningPairAndEveryTriple) {
  using V = std::vector<std::string>;
  const struct {
    // A word counts only when a space follows it: "a b c" ends after b, and "hello" gives nothing.
    std::vector<std::string> files;
    // Counts per file: of the last case's five texts the empty one adds nothing, hence a:4.
    CountList start;
    V contexts;  // the dump's lines of pair contexts
  } cases[] = {
      {{"a b c "}, {{"a", 1}}, {"\\t a -> b:1", "a b -> c:1", "b c -> <end>:1"}},
      {{"a b c"}, {{"a", 1}}, {"\\t a -> b:1", "a b -> <end>:1"}},
      {{"w "}, {{"w", 1}}, {"\\t w -> <end>:1"}},
      {{"hello"}, {}, {}},
      {{""}, {}, {}},
      {{"a b a c "}, {{"a", 1}}, {"\\t a -> b:1", "a b -> a:1", "a c -> <end>:1", "b a -> c:1"}},
      {{"a b ", "c d "}, {{"a", 1}, {"c", 1}}, {"\\t a -> b:1", "\\t c -> d:1", "a b -> <end>:1", "c d -> <end>:1"}},
      {{"a b c ", "a b d ", "a b c ", "", "a x c "},
       {{"a", 4}},
       {"\\t a -> b:3 x:1", "a b -> c:2 d:1", "a x -> c:1", "b c -> <end>:2", "b d -> <end>:1", "x c -> <end>:1"}},
  };
  for (const auto& c : cases) {
    const Model table = BuildOf(c.files);
    EXPECT_EQ(c.start, SuccessorsOf(table, "\t")) << c.files[0];
    V contexts = Dump(table);
    // The lone tab context was compared above; "\\t a -> b:1" stays, since a word precedes its
    // arrow.
    std::erase_if(contexts, [](const std::string& line) { return line.starts_with("\\t ->"); });
    EXPECT_EQ(c.contexts, contexts) << c.files[0];
    EXPECT_EQ(0u, table.succ.lists.size()) << "no first-order lists: " << c.files[0];
  }
}
