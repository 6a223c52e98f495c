#include "first_order/model1.h"

using namespace model_file;

MappedView1::MappedView1(const MappedModel& m) : m_(m) {
  std::uint64_t n = 0;
  lists_ = m.Array<ListPlace>(kLists1, lists_n_);
  buckets_ = m.Array<BucketSpan>(kBuckets1, n);
  store_ = PagedStoreOf(m, kStore1, kFirsts1);
  std::string why;
  MappedDealt(m, kDealt1, m.sections[kBuckets1].bytes / sizeof(BucketSpan), dealt_, why);
}

void AddOrderSections(const Model& model, ModelWriter& out) {
  const FirstOrder& succ = model.succ;
  out.WriteDealt(kDealt1, succ.dealt);
  out.WriteSection(kLists1, succ.lists.data(), succ.lists.size());
  out.Begin(kBuckets1, sizeof(BucketSpan));
  std::uint64_t at = 0;
  for (const PodView<Successor>& entries : succ.store) {
    const BucketSpan span{at, entries.size()};
    out.Write(&span, sizeof span);
    at += entries.size();
  }
  out.End();
  out.WriteStore(kStore1, kFirsts1, succ.store);
}

bool CheckOrderSections(const MappedModel& m, std::string& why) {
  if (!m.Has(kLists1, sizeof(ListPlace)) || !m.Has(kBuckets1, sizeof(BucketSpan)))
    return why = "corrupt (a section missing)", false;
  if (!CheckPagedStore(m, kStore1, kFirsts1, why)) return false;
  std::uint64_t buckets = 0, store = 0;
  const BucketSpan* spans = m.Array<BucketSpan>(kBuckets1, buckets);
  m.Array<Successor>(kStore1, store);
  for (std::uint64_t b = 0; b < buckets; ++b)
    if (spans[b].begin > store || spans[b].n > store - spans[b].begin) return why = "corrupt (a bucket)", false;
  DealtBuckets dealt;
  if (!MappedDealt(m, kDealt1, buckets, dealt, why)) return false;
  ReadAhead(m, kLists1);
  return true;
}
