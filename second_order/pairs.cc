#include "second_order/pairs.h"

#include <cstdlib>

namespace {

// The first of n (at least one) contexts, sorted by second word, whose
// word is not below w2, or the one past them: a binary search with no
// branch on the words, which asks for both places the next halving may
// read while it reads this one, so that a long run's misses overlap rather
// than follow one another.
const NWord* FirstNotBelow(const NWord* base, std::uint32_t n, WordId w2) {
  while (n > 1) {
    const std::uint32_t half = n / 2;
    __builtin_prefetch(base + half / 2);
    __builtin_prefetch(base + half + half / 2);
    base = base[half].word < w2 ? base + half : base;
    n -= half;
  }
  return base + (base->word < w2 ? 1 : 0);
}

}  // namespace

const NWord* FindNWord(const SecondOrder& pairs, WordId w1, WordId w2) {
  const ContextRun run = RunOf(pairs, w1);
  if (run.n == 0) return nullptr;
  const NWord* first = ContextsOf(RunBucket(pairs, w1)) + run.begin;
  const NWord* found = FirstNotBelow(first, run.n, w2);
  return found != first + run.n && found->word == w2 ? found : nullptr;
}

WordId GetThirdWord(const SecondOrder& pairs, WordId w1, WordId w2) {
  const auto r = static_cast<std::uint32_t>(std::rand());
  const NWord* nword = FindNWord(pairs, w1, w2);
  if (nword == nullptr) return kNone;
  Successor one;
  std::uint32_t n = 0;
  const Successor* list = ThirdsOf(RunBucket(pairs, w1), *nword, one, n);
  return PickByCount(list, n, r % list[n - 1].total);
}
