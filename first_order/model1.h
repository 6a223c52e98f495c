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
// the lists, and every bucket's lists one after the other.
enum : std::uint32_t { kDealt1 = kOrderSections, kLists1, kBuckets1, kStore1 };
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
    SuccList list = ListAt(Start());
    return list.n != 0;
  }
  std::string_view Text(WordId w) const { return MappedText(m_, w); }
  // As GetNextWord: one rand() value, then the pick.
  WordId Next(WordId w) const {
    const auto r = static_cast<std::uint32_t>(std::rand());
    const SuccList list = ListAt(w);
    if (list.n == 0) return kNone;
    const WordId next = PickByCount(list.entries, list.n, r % list.count);
    if (next >= m_.meta.words) throw ModelDamaged{"a pick past the words"};
    return next;
  }

 private:
  SuccList ListAt(WordId w) const {
    if (w >= lists_n_ || lists_[w].n == 0) return SuccList{};
    const ListPlace place = lists_[w];
    const model_file::BucketSpan span = buckets_[dealt_.Of(w)];  // the open checked every bucket
    if (place.begin > span.n || place.n > span.n - place.begin) throw ModelDamaged{"a list past its bucket"};
    const Successor* entries = store_ + span.begin + place.begin;
    const std::uint32_t count = entries[place.n - 1].total;
    if (count == 0) throw ModelDamaged{"a list of no count"};
    return SuccList{entries, place.n, count};
  }
  const MappedModel& m_;
  const ListPlace* lists_;
  std::uint64_t lists_n_ = 0;
  const model_file::BucketSpan* buckets_;
  const Successor* store_;
  DealtBuckets dealt_;
};
