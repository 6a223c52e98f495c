// The first-order statistics: every pair of consecutive tokens of a body,
// from the start token to the end word.
#include "common/reader.h"
#include "common/succ.h"
#include "common/variant.h"

const char kProgramName[] = "gabblor1";
const std::string_view kBodyPrefix = "";
const char kNoTextReason[] = "the input files are empty";

// A body with tokens t1 .. tk records (start, t1), (t1, t2), .., (tk, end);
// a body without tokens records (start, end). state.w2 is the last word.
void FeedStats(StatsState& state, std::string_view chunk, HashTable& table) {
  if (state.w2 == kNone) state.w2 = InternWord(table, kStartText);
  std::string_view tokens[kBatch];
  WordId ids[kBatch];
  std::size_t position = 0;
  for (std::size_t n = kBatch; n == kBatch;) {
    n = NextTokens(chunk, position, tokens, kBatch);
    if (n == 0) break;
    InternBatch(table, tokens, n, ids);
    EvalPairChain(table, state.w2, ids, n);
    state.w2 = ids[n - 1];
    state.tokens += n;
  }
}

void EndStats(StatsState& state, HashTable& table) {
  if (state.w2 == kNone) state.w2 = InternWord(table, kStartText);
  EvalPairIds(table, state.w2, InternWord(table, kEndText));
  state = StatsState{};
}

void DoStats(std::string_view body, HashTable& table) {
  StatsState state;
  FeedStats(state, body, table);
  EndStats(state, table);
}
