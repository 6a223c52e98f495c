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
const char kNoTextReason[] = "the input files hold no SPACE-ended word";

// A body with tokens t1 .. tk (k >= 1) after the start token records the
// pair (start, t1) and the triples (start, t1, t2), .., (tk-1, tk, end); a
// body without tokens of its own records nothing. state.w1 and state.w2 are
// the last two words.
void FeedStats(StatsState& state, std::string_view chunk, HashTable& table) {
  std::size_t position = 0;
  // The opening: the start token, which every body begins with, enters the
  // table only with the pair it opens, so a body without tokens of its own
  // leaves no trace.
  while (state.tokens < 2) {
    const std::string_view token = getstr(chunk, position);
    if (token.empty()) return;
    if (state.tokens++ == 0) continue;
    state.w1 = InternWord(table, kStartText);
    state.w2 = InternWord(table, token);
    EvalPairIds(table, state.w1, state.w2);
  }
  std::string_view tokens[kBatch];
  WordId ids[kBatch];
  for (std::size_t n = kBatch; n == kBatch;) {
    n = NextTokens(chunk, position, tokens, kBatch);
    if (n == 0) break;
    InternBatch(table, tokens, n, ids);
    EvalTrioChain(table, state.w1, state.w2, ids, n);
    state.w1 = n >= 2 ? ids[n - 2] : state.w2;
    state.w2 = ids[n - 1];
    state.tokens += n;
  }
}

void EndStats(StatsState& state, HashTable& table) {
  if (state.tokens >= 2) EvalTrioIds(table, state.w1, state.w2, InternWord(table, kEndText));
  state = StatsState{};
}

void DoStats(std::string_view body, HashTable& table) {
  StatsState state;
  FeedStats(state, body, table);
  EndStats(state, table);
}
