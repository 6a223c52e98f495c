/*
 * Finds the context of a word pair by binary search in the first word's run, then draws its third
 * word in proportion to the counts.
 */
#include "second_order/pairs.h"

#include <cstdlib>

const NWord* FindNWord(const SecondOrder& pairs, WordId w1, WordId w2) {
  const ContextRun run = RunOf(pairs, w1);
  if (run.n == 0) return nullptr;
  const NWord* first = ContextsOf(RunBucket(pairs, w1)) + run.begin;
  const NWord* found = FirstNotBelow(first, run.n, w2);
  return found != first + run.n && found->word == w2 ? found : nullptr;
}

WordId GetThirdWord(const SecondOrder& pairs, WordId w1, WordId w2) {
  // Drawn before the search, so an unrecorded pair uses up a value too, as in MappedView2::Third.
  const auto r = static_cast<std::uint32_t>(std::rand());
  const NWord* nword = FindNWord(pairs, w1, w2);
  if (nword == nullptr) return kNone;
  Successor one;
  std::uint32_t n = 0;
  const Successor* list = ThirdsOf(RunBucket(pairs, w1), *nword, one, n);
  return PickByCount(list, n, r % list[n - 1].total);
}
