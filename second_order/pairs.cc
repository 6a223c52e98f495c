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
  const std::size_t size = bucket.slots.size();
  if (size == 0) return nullptr;
  for (std::size_t i = ContextSlotOf(hash, size);;) {
    const ContextSlot& s = bucket.slots[i];
    if (s.context == kNone) return nullptr;
    if (s.w1 == w1 && bucket.nwords[s.context].word == w2) return &bucket.nwords[s.context];
    if (++i == size) i = 0;
  }
}

WordId GetThirdWord(const HashTable& table, WordId w1, WordId w2) {
  const auto r = static_cast<std::uint32_t>(std::rand());
  const NWord* nword = FindNWord(table, w1, w2);
  if (nword == nullptr) return kNone;
  const ContextBucket& bucket = BucketOfPair(*table.pairs, PairHash(w1, w2));
  const std::uint32_t count = CountOf(bucket, *nword);
  if (count == 0) return kNone;
  return PickByCount(bucket.thirds.data() + nword->begin, ThirdsOf(bucket, *nword), r % count);
}

void IndexContexts(ContextBucket& bucket, const std::vector<WordId>& first_words) {
  const std::size_t n = bucket.nwords.size();
  bucket.slots.clear_and_free();
  if (n == 0) return;
  const std::size_t size = n * 10 / 7 + 1;
  bucket.slots.resize_for_overwrite(size);
  for (ContextSlot& s : bucket.slots) s = ContextSlot{kNone, kNone};
  for (std::uint32_t c = 0; c < n; ++c) {
    const WordId w1 = first_words[c];
    std::size_t i = ContextSlotOf(PairHash(w1, bucket.nwords[c].word), size);
    while (bucket.slots[i].context != kNone)
      if (++i == size) i = 0;
    bucket.slots[i] = ContextSlot{w1, c};
  }
}
