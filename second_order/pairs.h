// Pair contexts of the second-order chain, as drawing reads them. For every
// ordered pair of consecutive tokens (w1, w2) one NWord holds the tokens
// that came third, each once with the running total of their counts, in
// order of first occurrence. Third words may be the end word; second words
// never are. The pair (end word, start token) is the context of every
// body's opening: its third words are the bodies' first tokens.
//
// The contexts of one first word lie together, sorted by second word (a
// ContextRun reached from the first word), so a context is found by a binary
// search, whose cost no choice of words can push past the logarithm of the
// first word's contexts.
#pragma once

#include <cstdint>
#include <vector>

#include "common/arena.h"
#include "common/lists.h"

// One pair context under its first word: the second word and the third
// words. Most pairs of a large corpus are followed by one word only: such a
// context holds that word and its count itself (kOneThird set in `n`), so a
// draw from it reads nothing more. A longer list lies in its bucket's
// thirds. ThirdsOf decodes both.
struct NWord {
  WordId word;          // the second word w2
  std::uint32_t begin;  // the one third word, or where the list starts in the bucket's thirds
  std::uint32_t n;      // the list's length, or kOneThird | the one word's count
};
inline constexpr std::uint32_t kOneThird = 0x80000000u;

// The contexts of one first word: n NWords from `begin` in bucket `bucket`.
struct ContextRun {
  std::uint32_t bucket = 0;
  std::uint32_t begin = 0;
  std::uint32_t n = 0;  // 0: the word begins no pair
};

// One bucket's lists: `store` holds its thirds lists (the first `thirds`
// Successors), then its `contexts` NWords, grouped by first word.
struct ContextBucket {
  PodVec<Successor> store;
  std::uint32_t thirds = 0;
  std::uint32_t contexts = 0;
};

inline const NWord* ContextsOf(const ContextBucket& bucket) {
  return reinterpret_cast<const NWord*>(bucket.store.data() + bucket.thirds);
}

struct SecondOrder {
  PodVec<ContextRun> runs;  // by first word; past its end, none
  std::vector<ContextBucket> buckets;
};

// The run of w1's contexts, empty when it has none.
inline ContextRun RunOf(const SecondOrder& pairs, WordId w1) {
  return w1 < pairs.runs.size() ? pairs.runs[w1] : ContextRun{};
}

// The context (w1, w2), or nullptr when the pair was never recorded; its
// bucket is pairs.buckets[RunOf(pairs, w1).bucket].
const NWord* FindNWord(const SecondOrder& pairs, WordId w1, WordId w2);

// The context's third words: a pointer to the list and its length. For a
// context that holds its one third word, the list is `one`, filled in.
inline const Successor* ThirdsOf(const ContextBucket& bucket, const NWord& nword, Successor& one,
                                 std::uint32_t& n) {
  if (nword.n & kOneThird) {
    one = Successor{nword.begin, nword.n & ~kOneThird};
    n = 1;
    return &one;
  }
  n = nword.n;
  return bucket.store.data() + nword.begin;
}

// Draws one rand() value and picks a third word for (w1, w2) by count;
// kNone when the pair was never recorded.
WordId GetThirdWord(const SecondOrder& pairs, WordId w1, WordId w2);
