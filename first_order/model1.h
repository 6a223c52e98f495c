// gabblor1's model in a file (common/model_file.h): its sections, and the
// view the walk reads a mapped one through, checking every range, id and
// pick it reads before use.
#pragma once

#include <cstdint>
#include <cstdlib>

#include "common/model_file.h"
#include "common/succ.h"

namespace model_file {
// The sections: the dealing, a ListPlace per word, each bucket's span of
// the lists, every bucket's lists one after the other, and the first entry
// of each of their pages (PagedStore).
enum : std::uint32_t { kDealt1 = kOrderSections, kLists1, kBuckets1, kStore1, kFirsts1 };
struct BucketSpan {  // in Successors, within kStore1
  std::uint64_t begin;
  std::uint64_t n;
};
}  // namespace model_file

class MappedView1 {
 public:
  explicit MappedView1(const MappedModel& m);
  WordId Start() const { return m_.meta.start_word; }
  bool HasText() const {
    std::uint64_t from = 0, n = 0;
    std::uint32_t count = 0;
    return ListAt(Start(), from, n, count);
  }
  std::string_view Text(WordId w) const { return MappedText(m_, w); }
  // As GetNextWord: one rand() value, then the pick, the entry whose
  // running total first passes it.
  WordId Next(WordId w) const {
    const auto r = static_cast<std::uint32_t>(std::rand());
    std::uint64_t from = 0, n = 0;
    std::uint32_t count = 0;
    if (!ListAt(w, from, n, count)) return kNone;
    const WordId next = store_.Pick(from, from + n, r % count);
    if (next >= m_.meta.words) throw ModelDamaged{"a pick past the words"};
    return next;
  }

 private:
  // w's list: n entries of the store from `from`, their count; false when
  // w has none.
  bool ListAt(WordId w, std::uint64_t& from, std::uint64_t& n, std::uint32_t& count) const {
    if (w >= lists_n_ || lists_[w].n == 0) return false;
    const ListPlace place = lists_[w];
    const model_file::BucketSpan span = buckets_[dealt_.Of(w)];  // the open checked every bucket
    if (place.begin > span.n || place.n > span.n - place.begin) throw ModelDamaged{"a list past its bucket"};
    from = span.begin + place.begin;
    n = place.n;
    count = reinterpret_cast<const Successor*>(store_.entries)[from + n - 1].total;
    if (count == 0) throw ModelDamaged{"a list of no count"};
    return true;
  }
  const MappedModel& m_;
  const ListPlace* lists_;
  std::uint64_t lists_n_ = 0;
  const model_file::BucketSpan* buckets_;
  PagedStore store_;
  DealtBuckets dealt_;
};
