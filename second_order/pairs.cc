#include "second_order/pairs.h"

#include <cstdlib>

#include "common/hash.h"

namespace {

// The bucket of (w1, w2) and the context in it; nullptr when the pair was
// never recorded.
const NWord* FindInBucket(const SecondOrder& pairs, WordId w1, WordId w2, const ContextBucket*& bucket) {
  const std::uint64_t owner = KeyOf(w1, w2);
  bucket = &pairs.buckets[BucketOf(OwnerHash(pairs.keys, owner), pairs.bits)];
  const std::size_t size = bucket->nwords.size();
  if (size == 0) return nullptr;
  for (std::size_t i = ContextSlotOf(pairs.keys, bucket->moved, owner, size);;) {
    const NWord& s = bucket->nwords[i];
    if (s.n == 0) return nullptr;
    if (s.w1 == w1 && s.word == w2) return &s;
    if (++i == size) i = 0;
  }
}

}  // namespace

const NWord* FindNWord(const SecondOrder& pairs, WordId w1, WordId w2) {
  const ContextBucket* bucket = nullptr;
  return FindInBucket(pairs, w1, w2, bucket);
}

WordId GetThirdWord(const SecondOrder& pairs, WordId w1, WordId w2) {
  const auto r = static_cast<std::uint32_t>(std::rand());
  const ContextBucket* bucket = nullptr;
  const NWord* nword = FindInBucket(pairs, w1, w2, bucket);
  if (nword == nullptr) return kNone;
  Successor one;
  std::uint32_t n = 0;
  const Successor* list = ThirdsOf(*bucket, *nword, one, n);
  return PickByCount(list, n, r % list[n - 1].total);
}
