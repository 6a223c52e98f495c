// The first-order statistics: every pair of consecutive tokens of a body,
// from the start token to the end word.
#include "common/reader.h"
#include "common/succ.h"
#include "common/variant.h"

const char kProgramName[] = "gabblor1";
const std::string_view kBodyPrefix = "";

// A body with tokens t1 .. tk records (start, t1), (t1, t2), .., (tk, end);
// a body without tokens records (start, end).
void DoStats(std::string_view body, HashTable& table) {
  WordId previous = InternWord(table, kStartText);
  std::size_t position = 0;
  for (std::string_view token; !(token = getstr(body, position)).empty();) {
    const WordId id = InternWord(table, token);
    EvalPairIds(table, previous, id);
    previous = id;
  }
  EvalPairIds(table, previous, InternWord(table, kEndText));
}
