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
#include "common/hash.h"
#include "common/lists.h"

// One pair context under its first word: the second word and the third
// words. Most pairs of a large corpus are followed by one word, once: such
// a context holds that word itself (kOnceThird set), so a draw from it
// reads nothing more. Any other context names its list among its bucket's
// lists, which are numbered in the order they lie. ThirdsOf decodes both.
struct NWord {
  WordId word;          // the second word w2
  std::uint32_t third;  // kOnceThird | the one third word, said once; or the number of the list
};
inline constexpr std::uint32_t kOnceThird = 0x80000000u;

// The contexts of one first word: n NWords from `begin` in the bucket the
// word was dealt to (RunBucket).
struct ContextRun {
  std::uint32_t begin = 0;
  std::uint32_t n = 0;  // 0: the word begins no pair
};

// One bucket's lists: `store` holds its thirds lists (the first `thirds`
// Successors), then where each of its `lists` lists starts among them and
// where the last ends (lists + 1 numbers, in whole Successors), then its
// `contexts` NWords, grouped by first word.
struct ContextBucket {
  PodView<Successor> store;  // in the model's blocks, or in own
  PodArray<Successor> own;   // the store's memory, where it outgrew the room a block gave it
  std::uint32_t thirds = 0;
  std::uint32_t lists = 0;
  std::uint32_t contexts = 0;
};

// The whole Successors that `bytes` take in a bucket's store.
inline std::size_t RoomFor(std::size_t bytes) { return (bytes + sizeof(Successor) - 1) / sizeof(Successor); }

// The room of the starts of n lists, and the end of the last.
inline std::size_t RoomOfStarts(std::size_t n) { return RoomFor((n + 1) * sizeof(std::uint32_t)); }

inline const std::uint32_t* StartsOf(const ContextBucket& bucket) {
  return reinterpret_cast<const std::uint32_t*>(bucket.store.data() + bucket.thirds);
}

inline const NWord* ContextsOf(const ContextBucket& bucket) {
  return reinterpret_cast<const NWord*>(bucket.store.data() + bucket.thirds + RoomOfStarts(bucket.lists));
}

struct SecondOrder {
  PodArray<ContextRun> runs;  // by first word; past its end, none
  std::vector<ContextBucket> buckets;
  DealtBuckets dealt;  // a first word's bucket: dealt.Of(w1)
};

// The run of w1's contexts, empty when it has none.
inline ContextRun RunOf(const SecondOrder& pairs, WordId w1) {
  return w1 < pairs.runs.size() ? pairs.runs[w1] : ContextRun{};
}

// The bucket that holds w1's contexts.
inline const ContextBucket& RunBucket(const SecondOrder& pairs, WordId w1) {
  return pairs.buckets[pairs.dealt.Of(w1)];
}

// The first of n (at least one) contexts, sorted by second word, whose
// word is not below w2, or the one past them: a binary search with no
// branch on the words, which asks for both places the next halving may
// read while it reads this one, so that a long run's misses overlap rather
// than follow one another.
inline const NWord* FirstNotBelow(const NWord* base, std::uint32_t n, WordId w2) {
  while (n > 1) {
    const std::uint32_t half = n / 2;
    __builtin_prefetch(base + half / 2);
    __builtin_prefetch(base + half + half / 2);
    base = base[half].word < w2 ? base + half : base;
    n -= half;
  }
  return base + (base->word < w2 ? 1 : 0);
}

// The context (w1, w2), or nullptr when the pair was never recorded; its
// bucket is RunBucket(pairs, w1).
const NWord* FindNWord(const SecondOrder& pairs, WordId w1, WordId w2);

// The context's third words: a pointer to the list and its length. For a
// context that holds its one third word, the list is `one`, filled in.
inline const Successor* ThirdsOf(const ContextBucket& bucket, const NWord& nword, Successor& one,
                                 std::uint32_t& n) {
  if (nword.third & kOnceThird) {
    one = Successor{nword.third & ~kOnceThird, 1};
    n = 1;
    return &one;
  }
  const std::uint32_t* starts = StartsOf(bucket) + nword.third;
  n = starts[1] - starts[0];
  return bucket.store.data() + starts[0];
}

// Draws one rand() value and picks a third word for (w1, w2) by count;
// kNone when the pair was never recorded.
WordId GetThirdWord(const SecondOrder& pairs, WordId w1, WordId w2);
