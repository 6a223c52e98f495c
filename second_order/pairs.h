// Pair contexts of the second-order chain, as drawing reads them. For every
// ordered pair of consecutive tokens (w1, w2) one NWord holds the tokens
// that came third, each once with the running total of their counts, in
// order of first occurrence. Third words may be the end word; second words
// never are.
//
// The contexts are kept in buckets chosen by the pair's hash, as the count
// stage made them; a bucket's own index finds a pair's NWord.
#pragma once

#include <cstdint>
#include <vector>

#include "common/layout.h"
#include "common/table.h"

// A bucket's contexts lie in its thirds one after the other, in context
// order: a context's list ends where the next one's begins.
struct NWord {
  WordId word;          // the second word w2
  std::uint32_t begin;  // its first third word in the bucket's thirds
};

// A slot of a bucket's index: the pair's first word and its context, or
// kNone in `context` when free.
struct ContextSlot {
  WordId w1;
  std::uint32_t context;
};

struct ContextBucket {
  PodVec<ContextSlot> slots;  // at most 70% full; any size
  PodVec<NWord> nwords;
  PodVec<Successor> thirds;
};

struct SecondOrder {
  unsigned bits = 0;  // 2^bits buckets
  std::vector<ContextBucket> buckets;
};

// The slot a pair's hash starts probing at in a bucket index of `size`
// slots: the hash's low half scaled to the size.
inline std::size_t ContextSlotOf(std::uint64_t hash, std::size_t size) {
  return static_cast<std::size_t>(((hash & 0xFFFFFFFFu) * size) >> 32);
}

// The context (w1, w2), or nullptr when the pair was never recorded.
const NWord* FindNWord(const HashTable& table, WordId w1, WordId w2);

// How many third words the context, one of bucket's, has.
inline std::uint32_t ThirdsOf(const ContextBucket& bucket, const NWord& nword) {
  const std::size_t c = static_cast<std::size_t>(&nword - bucket.nwords.data());
  const std::size_t end = c + 1 < bucket.nwords.size() ? bucket.nwords[c + 1].begin : bucket.thirds.size();
  return static_cast<std::uint32_t>(end - nword.begin);
}

// The context's count: the sum of its third words' counts.
inline std::uint32_t CountOf(const ContextBucket& bucket, const NWord& nword) {
  const std::uint32_t n = ThirdsOf(bucket, nword);
  return n == 0 ? 0 : bucket.thirds[nword.begin + n - 1].total;
}

// Draws one rand() value and picks a third word for (w1, w2) by count;
// kNone when the pair was never recorded.
WordId GetThirdWord(const HashTable& table, WordId w1, WordId w2);

// Indexes the contexts of bucket, whose first words are first_words (by
// context): fills bucket.slots.
void IndexContexts(ContextBucket& bucket, const std::vector<WordId>& first_words);
