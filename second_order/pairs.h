// Pair contexts of the second-order chain, as drawing reads them. For every
// ordered pair of consecutive tokens (w1, w2) one NWord holds the tokens
// that came third, each once with the running total of their counts, in
// order of first occurrence. Third words may be the end word; second words
// never are. The pair (end word, start token) is the context of every
// body's opening: its third words are the bodies' first tokens.
//
// The contexts are kept in buckets chosen by the pair's hash
// (common/hash.h), as the count stage made them.
#pragma once

#include <cstdint>
#include <vector>

#include "common/arena.h"
#include "common/hash.h"
#include "common/lists.h"

// One pair context: the pair and its third words. Most pairs of a large
// corpus are followed by one word only: such a context holds that word and
// its count itself (kOneThird set in `n`), so a draw from it reads nothing
// more. A longer list lies in the bucket's thirds. ThirdsOf decodes both.
// The NWords of a bucket are the bucket's own index, open addressing over
// any size.
struct NWord {
  WordId w1;            // the first word
  WordId word;          // the second word w2
  std::uint32_t begin;  // the one third word, or where the list starts in thirds
  std::uint32_t n;      // the list's length, or kOneThird | the one word's count; 0: a free slot
};
inline constexpr std::uint32_t kOneThird = 0x80000000u;

struct ContextBucket {
  PodVec<NWord> nwords;  // at most 70% full
  PodVec<Successor> thirds;
  bool moved = false;  // its slots come from SipHash (the guard of common/hash.h)
};

struct SecondOrder {
  unsigned bits = 0;  // 2^bits buckets
  HashKeys keys;      // the build's: they chose each context's bucket and slot
  std::vector<ContextBucket> buckets;
};

// The context (w1, w2), or nullptr when the pair was never recorded.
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
  return bucket.thirds.data() + nword.begin;
}

// Draws one rand() value and picks a third word for (w1, w2) by count;
// kNone when the pair was never recorded.
WordId GetThirdWord(const SecondOrder& pairs, WordId w1, WordId w2);
