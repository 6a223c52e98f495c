#include "second_order/pairs.h"

#include <cstdlib>

#include "common/count.h"

namespace {

const ContextBucket& BucketOfPair(const SecondOrder& pairs, std::uint64_t hash) {
  return pairs.buckets[BucketOf(hash, pairs.bits)];
}

}  // namespace

const NWord* FindNWord(const HashTable& table, WordId w1, WordId w2) {
  const std::uint64_t hash = PairHash(w1, w2);
  const ContextBucket& bucket = BucketOfPair(*table.pairs, hash);
  const std::size_t size = bucket.nwords.size();
  if (size == 0) return nullptr;
  for (std::size_t i = ContextSlotOf(hash, size);;) {
    const NWord& s = bucket.nwords[i];
    if (s.n == 0) return nullptr;
    if (s.w1 == w1 && s.word == w2) return &s;
    if (++i == size) i = 0;
  }
}

WordId GetThirdWord(const HashTable& table, WordId w1, WordId w2) {
  const auto r = static_cast<std::uint32_t>(std::rand());
  const NWord* nword = FindNWord(table, w1, w2);
  if (nword == nullptr) return kNone;
  const ContextBucket& bucket = BucketOfPair(*table.pairs, PairHash(w1, w2));
  return PickByCount(bucket.thirds.data() + nword->begin, nword->n, r % CountOf(bucket, *nword));
}

void IndexContexts(ContextBucket& bucket, const std::vector<WordId>& first_words,
                   const std::vector<WordId>& second_words, const std::vector<ListSpan>& spans) {
  const std::size_t n = spans.size();
  bucket.contexts = n;
  bucket.nwords.clear_and_free();
  if (n == 0) return;
  const std::size_t size = n * 10 / 7 + 1;
  bucket.nwords.assign_zeroed(size);
  for (std::size_t c = 0; c < n; ++c) {
    std::size_t i = ContextSlotOf(PairHash(first_words[c], second_words[c]), size);
    while (bucket.nwords[i].n != 0)
      if (++i == size) i = 0;
    bucket.nwords[i] = NWord{first_words[c], second_words[c], spans[c].begin, spans[c].n};
  }
}
