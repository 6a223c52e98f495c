// Pair contexts of the second-order chain, as drawing reads them. For every
// ordered pair of consecutive tokens (w1, w2) one NWord holds the tokens
// that came third, each once with the running total of their counts, in
// order of first occurrence. Third words may be the end word; second words
// never are.
//
// The contexts are kept in buckets chosen by the pair's hash, as the count
// stage made them.
#pragma once

#include <cstdint>
#include <vector>

#include "common/layout.h"
#include "common/table.h"

// One pair context: the pair and where its third words lie in its bucket's
// thirds. The NWords of a bucket are the bucket's own index, open
// addressing over any size: a lookup reads one NWord and then the thirds.
struct NWord {
  WordId w1;            // the first word
  WordId word;          // the second word w2
  std::uint32_t begin;  // its third words: thirds[begin .. begin + n)
  std::uint32_t n;      // 0: a free slot (a recorded pair has a third word)
};

struct ContextBucket {
  PodVec<NWord> nwords;  // at most 70% full
  PodVec<Successor> thirds;
  std::size_t contexts = 0;
};

struct SecondOrder {
  unsigned bits = 0;  // 2^bits buckets
  std::vector<ContextBucket> buckets;
};

// The slot a pair's hash starts probing at in a bucket of `size` slots: the
// hash's low half scaled to the size.
inline std::size_t ContextSlotOf(std::uint64_t hash, std::size_t size) {
  return static_cast<std::size_t>(((hash & 0xFFFFFFFFu) * size) >> 32);
}

// The context (w1, w2), or nullptr when the pair was never recorded.
const NWord* FindNWord(const HashTable& table, WordId w1, WordId w2);

// The context's count: the sum of its third words' counts.
inline std::uint32_t CountOf(const ContextBucket& bucket, const NWord& nword) {
  return bucket.thirds[nword.begin + nword.n - 1].total;
}

// Draws one rand() value and picks a third word for (w1, w2) by count;
// kNone when the pair was never recorded.
WordId GetThirdWord(const HashTable& table, WordId w1, WordId w2);

// Enters a bucket's contexts, laid out into its thirds, as the bucket's
// NWords.
void IndexContexts(ContextBucket& bucket, const std::vector<WordId>& first_words,
                   const std::vector<WordId>& second_words, const std::vector<ListSpan>& spans);
