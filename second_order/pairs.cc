#include "second_order/pairs.h"

#include <cstdlib>
#include <cstring>

#include "common/count.h"

namespace {

// The context (w1, w2), whose hash is `hash`, in its bucket; nullptr when
// the pair was never recorded.
const NWord* FindInBucket(const ContextBucket& bucket, std::uint64_t hash, WordId w1, WordId w2) {
  const std::size_t size = bucket.nwords.size();
  if (size == 0) return nullptr;
  for (std::size_t i = ContextSlotOf(hash, size);;) {
    const NWord& s = bucket.nwords[i];
    if (s.n == 0) return nullptr;
    if (s.w1 == w1 && s.word == w2) return &s;
    if (++i == size) i = 0;
  }
}

}  // namespace

const NWord* FindNWord(const HashTable& table, WordId w1, WordId w2) {
  const std::uint64_t hash = PairHash(w1, w2);
  return FindInBucket(table.pairs->buckets[BucketOf(hash, table.pairs->bits)], hash, w1, w2);
}

WordId GetThirdWord(const HashTable& table, WordId w1, WordId w2) {
  const auto r = static_cast<std::uint32_t>(std::rand());
  const std::uint64_t hash = PairHash(w1, w2);
  const ContextBucket& bucket = table.pairs->buckets[BucketOf(hash, table.pairs->bits)];
  const NWord* nword = FindInBucket(bucket, hash, w1, w2);
  if (nword == nullptr) return kNone;
  if (nword->n & kOneThird) return nword->begin;  // r modulo the count picks it
  const Successor* list = bucket.thirds.data() + nword->begin;
  return PickByCount(list, nword->n, r % list[nword->n - 1].total);
}

void IndexContexts(ContextBucket& bucket, const std::vector<WordId>& first_words,
                   const std::vector<WordId>& second_words, const std::vector<ListSpan>& spans) {
  const std::size_t n = spans.size();
  bucket.contexts = n;
  bucket.nwords.clear_and_free();
  if (n == 0) return;
  const std::size_t size = n * 10 / 7 + 1;
  bucket.nwords.assign_zeroed(size);
  // Spans lie in context order, so the longer lists move down in place.
  std::uint32_t kept = 0;
  for (std::size_t c = 0; c < n; ++c) {
    const ListSpan& span = spans[c];
    NWord nword{first_words[c], second_words[c], kept, span.n};
    if (span.n == 1) {
      nword.begin = bucket.thirds[span.begin].word;
      nword.n = kOneThird | span.count;
    } else {
      std::memmove(bucket.thirds.data() + kept, bucket.thirds.data() + span.begin, span.n * sizeof(Successor));
      kept += span.n;
    }
    std::size_t i = ContextSlotOf(PairHash(nword.w1, nword.word), size);
    while (bucket.nwords[i].n != 0)
      if (++i == size) i = 0;
    bucket.nwords[i] = nword;
  }
  bucket.thirds.resize_for_overwrite(kept);
  bucket.thirds.shrink_to_fit();
}
