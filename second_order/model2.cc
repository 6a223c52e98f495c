#include "second_order/model2.h"

using namespace model_file;

MappedView2::MappedView2(const MappedModel& m) : m_(m) {
  std::uint64_t n = 0;
  runs_ = m.Array<ContextRun>(kRuns2, runs_n_);
  buckets_ = m.Array<BucketShape>(kBuckets2, n);
  store_ = PagedStoreOf(m, kStore2, kFirsts2);
  std::string why;
  MappedDealt(m, kDealt2, m.sections[kBuckets2].bytes / sizeof(BucketShape), dealt_, why);
}

static_assert(kStore2 == kOrderStore && kFirsts2 == kOrderFirsts);

std::size_t OrderBuckets(const Model& model) { return model.pairs ? model.pairs->buckets.size() : 0; }

std::span<const Successor> BucketStore(const Model& model, std::size_t b) {
  const PodView<Successor>& store = model.pairs->buckets[b].store;
  return {store.data(), store.size()};
}

void AddBucketEntry(const Model& model, std::size_t b, std::uint64_t at, std::vector<unsigned char>& index) {
  const ContextBucket& bucket = model.pairs->buckets[b];
  const BucketShape shape{at, bucket.store.size(), bucket.thirds, bucket.lists, bucket.contexts, 0};
  const auto* bytes = reinterpret_cast<const unsigned char*>(&shape);
  index.insert(index.end(), bytes, bytes + sizeof shape);
}

void AddOrderIndex(const Model& model, std::span<const unsigned char> index, ModelWriter& out) {
  const SecondOrder& pairs = *model.pairs;
  out.WriteDealt(kDealt2, pairs.dealt);
  out.WriteSection(kRuns2, pairs.runs.data(), pairs.runs.size());
  out.Begin(kBuckets2, sizeof(BucketShape));
  out.Write(index.data(), index.size());
  out.End();
}

void ForgetBucketStores(Model& model, std::size_t from, std::size_t to) {
  for (std::size_t b = from; b < to; ++b) {
    ContextBucket& bucket = model.pairs->buckets[b];
    bucket.store = PodView<Successor>{};
    bucket.own.clear_and_free();
  }
}

bool CheckOrderSections(const MappedModel& m, std::string& why) {
  if (!m.Has(kRuns2, sizeof(ContextRun)) || !m.Has(kBuckets2, sizeof(BucketShape)))
    return why = "corrupt (a section missing)", false;
  if (!CheckPagedStore(m, kStore2, kFirsts2, why)) return false;
  std::uint64_t buckets = 0, store = 0;
  const BucketShape* shapes = m.Array<BucketShape>(kBuckets2, buckets);
  m.Array<Successor>(kStore2, store);
  for (std::uint64_t i = 0; i < buckets; ++i) {
    const BucketShape& b = shapes[i];
    // thirds, the list starts, then the contexts, within the store's span.
    const std::uint64_t need = std::uint64_t{b.thirds} + RoomOfStarts(b.lists) + b.contexts;
    if (b.begin > store || b.size > store - b.begin || need > b.size) return why = "corrupt (a bucket)", false;
  }
  DealtBuckets dealt;
  if (!MappedDealt(m, kDealt2, buckets, dealt, why)) return false;
  ReadAhead(m, kRuns2);
  return true;
}
