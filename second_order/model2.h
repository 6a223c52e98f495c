// gabblor2's model in a file (common/model_file.h): its sections, and the
// view the walk reads a mapped one through, checking every range, id and
// pick it reads before use.
#pragma once

#include <cstdint>
#include <cstdlib>

#include "common/model_file.h"
#include "second_order/pairs.h"

namespace model_file {
// The sections: the dealing, a ContextRun per word, each bucket's place and
// shape, and every bucket's store one after the other.
enum : std::uint32_t { kDealt2 = kOrderSections, kRuns2, kBuckets2, kStore2 };
struct BucketShape {  // a ContextBucket: its store, in Successors within kStore2
  std::uint64_t begin;
  std::uint64_t size;
  std::uint32_t thirds;
  std::uint32_t lists;
  std::uint32_t contexts;
  std::uint32_t reserved;
};
}  // namespace model_file

class MappedView2 {
 public:
  explicit MappedView2(const MappedModel& m);
  WordId Start() const { return m_.meta.start_word; }
  WordId End() const { return m_.meta.end_word; }
  bool HasText() const {
    std::uint32_t n = 0;
    Successor one;
    return Thirds(End(), Start(), one, n) != nullptr;
  }
  std::string_view Text(WordId w) const { return MappedText(m_, w); }
  // As GetThirdWord: one rand() value, then the pick.
  WordId Third(WordId w1, WordId w2) const {
    const auto r = static_cast<std::uint32_t>(std::rand());
    std::uint32_t n = 0;
    Successor one;
    const Successor* list = Thirds(w1, w2, one, n);
    if (list == nullptr) return kNone;
    const WordId next = PickByCount(list, n, r % list[n - 1].total);
    if (next >= m_.meta.words) throw ModelDamaged{"a pick past the words"};
    return next;
  }

 private:
  // The third words of (w1, w2), n of them with a total above 0; nullptr
  // when the pair was never recorded.
  const Successor* Thirds(WordId w1, WordId w2, Successor& one, std::uint32_t& n) const {
    if (w1 >= runs_n_ || runs_[w1].n == 0) return nullptr;
    const ContextRun run = runs_[w1];
    const model_file::BucketShape& b = buckets_[dealt_.Of(w1)];  // the open checked every bucket
    if (run.begin > b.contexts || run.n > b.contexts - run.begin) throw ModelDamaged{"a run past its bucket"};
    const Successor* store = store_ + b.begin;
    const NWord* first = reinterpret_cast<const NWord*>(store + b.thirds + RoomOfStarts(b.lists)) + run.begin;
    const NWord* found = FirstNotBelow(first, run.n, w2);
    if (found == first + run.n || found->word != w2) return nullptr;
    if (found->third & kOnceThird) {
      one = Successor{found->third & ~kOnceThird, 1};
      n = 1;
      return &one;
    }
    if (found->third >= b.lists) throw ModelDamaged{"a list past its bucket"};
    const std::uint32_t* starts = reinterpret_cast<const std::uint32_t*>(store + b.thirds) + found->third;
    if (starts[0] >= starts[1] || starts[1] > b.thirds) throw ModelDamaged{"a list past its bucket"};
    n = starts[1] - starts[0];
    const Successor* list = store + starts[0];
    if (list[n - 1].total == 0) throw ModelDamaged{"a list of no count"};
    return list;
  }
  const MappedModel& m_;
  const ContextRun* runs_;
  std::uint64_t runs_n_ = 0;
  const model_file::BucketShape* buckets_;
  const Successor* store_;
  DealtBuckets dealt_;
};
