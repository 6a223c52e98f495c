// The second-order statistics: the pair that opens a body, then every run of
// three consecutive tokens, the last with the end word. No pair or triple
// spans two bodies.
#include "common/reader.h"
#include "common/succ.h"
#include "common/variant.h"
#include "second_order/pairs.h"

const char kProgramName[] = "gabblor2";
// Its first token is the start token.
const std::string_view kBodyPrefix = "\t ";

// A body with tokens t1 .. tk (k >= 1) after the start token records the
// pair (start, t1) and the triples (start, t1, t2), .., (tk-1, tk, end); a
// body without tokens of its own records nothing.
void DoStats(std::string_view body, HashTable& table) {
  std::size_t position = 0;
  const std::string_view first = getstr(body, position);
  if (first.empty()) return;
  const std::string_view second = getstr(body, position);
  if (second.empty()) return;
  WordId w1 = InternWord(table, first);
  WordId w2 = InternWord(table, second);
  EvalPairIds(table, w1, w2);
  for (;;) {
    const std::string_view third = getstr(body, position);
    if (third.empty()) {
      EvalTrioIds(table, w1, w2, InternWord(table, kEndText));
      return;
    }
    const WordId w3 = InternWord(table, third);
    EvalTrioIds(table, w1, w2, w3);
    w1 = w2;
    w2 = w3;
  }
}
