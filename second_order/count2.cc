// The second-order chain's build: the pair that opens a body, then every
// run of three consecutive tokens, the last with the end word, counted per
// pair context in order of first occurrence and laid out for drawing. No
// pair or triple spans two bodies.
#include <cstring>

#include "common/build.h"
#include "common/variant.h"
#include "second_order/index.h"
#include "second_order/pairs.h"

const char kProgramName[] = "gabblor2";
const char kNoTextReason[] = "the input files hold no SPACE-ended word";

namespace {

struct Trio {
  WordId w1, w2, w3;
};

// Places nword in the bucket's index; returns how many slots it looked at.
std::size_t PlaceContext(ContextBucket& bucket, const HashKeys& keys, const NWord& nword) {
  const std::size_t size = bucket.nwords.size();
  std::size_t i = ContextSlotOf(keys, bucket.moved, KeyOf(nword.w1, nword.word), size), probes = 1;
  for (; bucket.nwords[i].n != 0; ++probes)
    if (++i == size) i = 0;
  bucket.nwords[i] = nword;
  return probes;
}

}  // namespace

// The longer lists move down in place: they lie in context order.
std::uint64_t IndexContexts(ContextBucket& bucket, const HashKeys& keys, const std::vector<std::uint64_t>& owner_keys,
                            const std::vector<ListSpan>& spans) {
  const std::size_t n = spans.size();
  bucket.nwords.clear_and_free();
  bucket.moved = false;
  if (n == 0) return 0;
  const std::size_t size = n * 10 / 7 + 1;
  bucket.nwords.assign_zeroed(size);
  std::uint32_t kept = 0;
  const std::int64_t budget = kProbeMargin + kProbesPerOp * static_cast<std::int64_t>(n);
  std::int64_t probes = 0, moved_probes = 0;
  for (std::size_t c = 0; c < n; ++c) {
    const ListSpan& span = spans[c];
    const std::uint64_t key = owner_keys[c];
    NWord nword{static_cast<WordId>(key >> 32), static_cast<WordId>(key), kept, span.n};
    if (span.n == 1) {
      nword.begin = bucket.thirds[span.begin].word;
      nword.n = kOneThird | span.count;
    } else {
      std::memmove(bucket.thirds.data() + kept, bucket.thirds.data() + span.begin, span.n * sizeof(Successor));
      kept += span.n;
    }
    probes += static_cast<std::int64_t>(PlaceContext(bucket, keys, nword));
    if (probes > budget && !bucket.moved) {
      // Place again what is placed, by SipHash; what follows goes there too.
      PodVec<NWord> placed = std::move(bucket.nwords);
      bucket.nwords.assign_zeroed(size);
      bucket.moved = true;
      for (const NWord& s : placed)
        if (s.n != 0) moved_probes += static_cast<std::int64_t>(PlaceContext(bucket, keys, s));
    }
  }
  bucket.thirds.resize_for_overwrite(kept);
  bucket.thirds.shrink_to_fit();
  return static_cast<std::uint64_t>(probes + moved_probes);
}

namespace {

struct SecondOrderChain {
  using Record = Trio;

  // A body with tokens t1 .. tk (k >= 1) records the opening (end, start,
  // t1) and the triples (start, t1, t2), .., (tk-1, tk, end); a body without
  // tokens records nothing. At most a record per id.
  static void CutRecords(const ChainEnds& ends, const ChainState& entry, std::span<const WordId> ids,
                         PodVec<Trio>& out) {
    out.resize_for_overwrite(ids.size());
    std::size_t k = 0;
    unsigned n = entry.n;
    WordId w1 = n == 1 ? ends.start : entry.w1, w2 = entry.w2;
    for (const WordId id : ids) {
      if (id == kBodyEnd) {
        if (n >= 1) out[k++] = Trio{w1, w2, ends.end};
        n = 0;
        continue;
      }
      out[k++] = n == 0 ? Trio{ends.end, ends.start, id} : Trio{w1, w2, id};
      w1 = n == 0 ? ends.start : w2;
      w2 = id;
      n = n < 2 ? n + 1 : 2;
    }
    out.resize_for_overwrite(k);
  }

  // The pair context owns the triple.
  static std::uint64_t OwnerOf(const Trio& t) { return KeyOf(t.w1, t.w2); }
  static constexpr bool kNarrowOwners = false;
  static WordId WordOf(const Trio& t) { return t.w3; }

  static void StartLists(Model& model, unsigned bits, const HashKeys& keys) {
    model.pairs = SecondOrderStore(new SecondOrder, [](SecondOrder* p) { delete p; });
    model.pairs->bits = bits;
    model.pairs->keys = keys;
    model.pairs->buckets.resize(std::size_t{1} << bits);
  }

  static void StoreBucket(Model& model, std::size_t b, CountedBucket& counted) {
    ContextBucket& bucket = model.pairs->buckets[b];
    bucket.thirds = std::move(counted.lists);
    IndexContexts(bucket, model.pairs->keys, *counted.owner_keys, counted.spans);
  }
};

}  // namespace

Model BuildModel(Corpus& corpus, const BuildPlan& plan) { return BuildChain<SecondOrderChain>(corpus, plan); }

std::size_t ModelBytes(const Model& model) {
  std::size_t bytes = WordsBytes(model.words);
  if (!model.pairs) return bytes;
  const SecondOrder& pairs = *model.pairs;
  bytes += sizeof(SecondOrder) + pairs.buckets.capacity() * sizeof(ContextBucket);
  for (const ContextBucket& bucket : pairs.buckets)
    bytes += bucket.nwords.capacity() * sizeof(NWord) + bucket.thirds.capacity() * sizeof(Successor);
  return bytes;
}
