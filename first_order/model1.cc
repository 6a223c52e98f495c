/*
 * Carries the first-order model to and from its mapped file. Bucket spans are gathered as raw
 * bytes and written as one section, and a bucket's memory can then be let go. On opening,
 * CheckOrderSections tests every span against the store, so MappedView1 need only test a list
 * against its bucket's span.
 */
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

static_assert(kStore1 == kOrderStore && kFirsts1 == kOrderFirsts);

std::size_t OrderBuckets(const Model& model) { return model.succ.store.size(); }

std::span<const Successor> BucketStore(const Model& model, std::size_t b) {
  const PodView<Successor>& entries = model.succ.store[b];
  return {entries.data(), entries.size()};
}

// Must be called in bucket order, since a span's position is its bucket number. `at` counts
// Successors, not bytes: 20 entries at 100 append {100, 20}.
void AddBucketEntry(const Model& model, std::size_t b, std::uint64_t at, std::vector<unsigned char>& index) {
  const BucketSpan span{at, model.succ.store[b].size()};
  const auto* bytes = reinterpret_cast<const unsigned char*>(&span);
  index.insert(index.end(), bytes, bytes + sizeof span);
}

std::size_t BucketHeadBytes(const Model&, std::size_t, std::size_t) { return 0; }

void AddBucketHeads(const Model&, std::size_t, std::size_t, unsigned char*, unsigned) {}

void AddOrderIndex(const Model& model, std::span<const unsigned char> index, const model_file::SectionBytes&,
                   ModelWriter& out) {
  const FirstOrder& succ = model.succ;
  out.WriteDealt(kDealt1, succ.dealt);
  out.WriteSection(kLists1, succ.lists.data(), succ.lists.size());
  out.Begin(kBuckets1, sizeof(BucketSpan));
  out.Write(index.data(), index.size());
  out.End();
}

// Takes [from, to). Sizes and entries read as empty afterwards, so both must be written out first.
void ForgetBucketStores(Model& model, std::size_t from, std::size_t to) {
  for (std::size_t b = from; b < to; ++b) {
    model.succ.store[b] = PodView<Successor>{};
    model.succ.own[b].clear_and_free();
  }
}

bool CheckOrderSections(MappedModel& m, std::string& why) {
  if (!m.Has(kLists1, sizeof(ListPlace)) || !m.Has(kBuckets1, sizeof(BucketSpan)))
    return why = "corrupt (a section missing)", false;
  if (!CheckPagedStore(m, kStore1, kFirsts1, why)) return false;
  std::uint64_t buckets = 0, store = 0;
  ReadNow(m, kBuckets1);
  const BucketSpan* spans = m.Array<BucketSpan>(kBuckets1, buckets);
  m.Array<Successor>(kStore1, store);
  // Subtracting avoids a wrapping begin + n: with 100 entries stored, begin 90 and n 20 fail as 20
  // > 10.
  for (std::uint64_t b = 0; b < buckets; ++b)
    if (spans[b].begin > store || spans[b].n > store - spans[b].begin) return why = "corrupt (a bucket)", false;
  // Only the verdict matters here; MappedView1 maps its own copy.
  DealtBuckets dealt;
  if (!MappedDealt(m, kDealt1, buckets, dealt, why)) return false;
  ReadAhead(m, kLists1, kFrequentWordBytes);
  return true;
}
