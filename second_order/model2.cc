/*
 * Turns a built second-order model into file sections, and checks and reads them when a file is
 * mapped. On writing, AddBucketEntry is called for the buckets in order, since each entry's heads
 * offset comes from the entry before it, and AddBucketHeads lays out heads by the same count. Both
 * read a bucket's store, so ForgetBucketStores may run on a bucket only after them; AddOrderIndex
 * needs no store. On opening, CheckOrderSections compares the shapes with the section sizes, and
 * MappedView2 relies on that when it indexes buckets and heads.
 */
#include "second_order/model2.h"

#include <cstring>

#include "common/threads.h"

using namespace model_file;

MappedView2::MappedView2(const MappedModel& m) : m_(m) {
  std::uint64_t n = 0;
  runs_ = m.Array<ContextRun>(kRuns2, runs_n_);
  // The counts of shapes and heads aren't kept: the open has tied every bucket's heads to their
  // section. Only runs_n_ stays, as the bound for word ids.
  buckets_ = m.Array<BucketShape>(kBuckets2, n);
  heads_ = m.Array<ListHead>(kHeads2, n);
  store_ = PagedStoreOf(m, kStore2, kFirsts2);
  std::string why;
  // CheckOrderSections makes the same call and reports its failure, so the result and why are
  // dropped here.
  MappedDealt(m, kDealt2, m.sections[kBuckets2].bytes / sizeof(BucketShape), dealt_, why);
}

// Reordering the enum in model2.h stops the build here, before the order's own section numbers
// part from the common ones.
static_assert(kStore2 == kOrderStore && kFirsts2 == kOrderFirsts);

// A model without pairs has no buckets; the functions below follow model.pairs untested, so
// callers loop over this count.
std::size_t OrderBuckets(const Model& model) { return model.pairs ? model.pairs->buckets.size() : 0; }

std::span<const Successor> BucketStore(const Model& model, std::size_t b) {
  const PodView<Successor>& store = model.pairs->buckets[b].store;
  return {store.data(), store.size()};
}

// `at` counts Successors from the start of the store section, not bytes. With 3 lists in the
// bucket before, whose heads begin at 10, this one's begin at 14.
void AddBucketEntry(const Model& model, std::size_t b, std::uint64_t at, std::vector<unsigned char>& index) {
  const ContextBucket& bucket = model.pairs->buckets[b];
  // Its heads follow those of the bucket before it.
  std::uint64_t heads = 0;
  if (index.size() >= sizeof(BucketShape)) {
    BucketShape last;
    // Copied out, since a vector of bytes promises no alignment for a BucketShape.
    std::memcpy(&last, index.data() + index.size() - sizeof last, sizeof last);
    heads = last.heads + last.lists + 1;
  }
  const BucketShape shape{at, bucket.store.size(), heads, bucket.thirds, bucket.lists, bucket.contexts, 0};
  const auto* bytes = reinterpret_cast<const unsigned char*>(&shape);
  index.insert(index.end(), bytes, bytes + sizeof shape);
}

std::size_t BucketHeadBytes(const Model& model, std::size_t from, std::size_t to) {
  std::size_t n = 0;
  for (std::size_t b = from; b < to; ++b) n += model.pairs->buckets[b].lists + std::size_t{1};
  return n * sizeof(ListHead);
}

void AddBucketHeads(const Model& model, std::size_t from, std::size_t to, unsigned char* out, unsigned threads) {
  const std::vector<ContextBucket>& buckets = model.pairs->buckets;
  std::vector<std::size_t> at(to - from + 1, 0);
  // Offsets are summed before the threads start, so each bucket fills its own stretch of out
  // without locking: lists of 2, 0 and 3 give offsets 0, 3, 4 and the end 8.
  for (std::size_t i = 0; i < to - from; ++i) at[i + 1] = at[i] + buckets[from + i].lists + 1;
  ForEachPiece(to - from > 1 ? threads : 1, to - from, [&](unsigned, std::size_t i) {
    const ContextBucket& bucket = buckets[from + i];
    const std::uint32_t lists = bucket.lists;
    ListHead* heads = reinterpret_cast<ListHead*>(out) + at[i];
    // Without lists the store isn't read at all; the one closing head is still due, as the offsets
    // count it.
    if (lists == 0) {
      heads[0] = ListHead{0, 0};
      return;
    }
    const std::uint32_t* starts = StartsOf(bucket);
    const Successor* thirds = bucket.store.data();
    // Totals run on within a list, so its last entry holds its whole count: starts 0, 2, 5 over
    // totals 1, 4, 2, 3, 9 give heads {0, 4}, {2, 9} and the closing {5, 0}.
    for (std::uint32_t k = 0; k < lists; ++k)
      heads[k] = ListHead{starts[k], starts[k + 1] > starts[k] ? thirds[starts[k + 1] - 1].total : 0};
    heads[lists] = ListHead{starts[lists], 0};
  });
}

void AddOrderIndex(const Model& model, std::span<const unsigned char> index, const model_file::SectionBytes& heads,
                   ModelWriter& out) {
  const SecondOrder& pairs = *model.pairs;
  out.WriteDealt(kDealt2, pairs.dealt);
  out.WriteSection(kRuns2, pairs.runs.data(), pairs.runs.size());
  out.Begin(kBuckets2, sizeof(BucketShape));
  out.Write(index.data(), index.size());
  out.End();
  out.Begin(kHeads2, sizeof(ListHead));
  out.Write(heads);
  out.End();
}

void ForgetBucketStores(Model& model, std::size_t from, std::size_t to) {
  for (std::size_t b = from; b < to; ++b) {
    // The thirds, lists and contexts counts stay, so BucketHeadBytes still works for this bucket.
    // The view is dropped before the memory it may point into is freed.
    ContextBucket& bucket = model.pairs->buckets[b];
    bucket.store = PodView<Successor>{};
    bucket.own.clear_and_free();
  }
}

bool CheckOrderSections(MappedModel& m, std::string& why) {
  if (!m.Has(kRuns2, sizeof(ContextRun)) || !m.Has(kBuckets2, sizeof(BucketShape)) ||
      !m.Has(kHeads2, sizeof(ListHead)))
    return why = "corrupt (a section missing)", false;
  if (!CheckPagedStore(m, kStore2, kFirsts2, why)) return false;
  std::uint64_t buckets = 0, store = 0, heads = 0;
  ReadNow(m, kBuckets2);
  const BucketShape* shapes = m.Array<BucketShape>(kBuckets2, buckets);
  // Called for the counts alone, which bound each bucket below.
  m.Array<Successor>(kStore2, store);
  m.Array<ListHead>(kHeads2, heads);
  for (std::uint64_t i = 0; i < buckets; ++i) {
    const BucketShape& b = shapes[i];
    // thirds, the list starts, then the contexts, within the store's span;
    // its lists' heads and the one after them within theirs.
    const std::uint64_t need = std::uint64_t{b.thirds} + RoomOfStarts(b.lists) + b.contexts;
    // Each offset is compared with its section's size before being subtracted from it, so no
    // difference wraps, and lists + 1 is summed in 64 bits for the same reason. Runs, list numbers
    // and picks are left to MappedView2, which checks them as it reads.
    if (b.begin > store || b.size > store - b.begin || need > b.size || b.heads > heads ||
        std::uint64_t{b.lists} + 1 > heads - b.heads)
      return why = "corrupt (a bucket)", false;
  }
  DealtBuckets dealt;
  if (!MappedDealt(m, kDealt2, buckets, dealt, why)) return false;
  // Only the runs of the first words are read ahead; AskForWord skips words below the same bound.
  ReadAhead(m, kRuns2, kFrequentWordBytes);
  ReadAhead(m, kHeads2);
  return true;
}
