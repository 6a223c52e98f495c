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
// shape, every bucket's store one after the other, the first entry of each
// of its pages (PagedStore), and each bucket's list heads.
enum : std::uint32_t { kDealt2 = kOrderSections, kRuns2, kBuckets2, kStore2, kFirsts2, kHeads2 };
struct BucketShape {  // a ContextBucket: its store, in Successors within kStore2
  std::uint64_t begin;
  std::uint64_t size;
  std::uint64_t heads;  // its first ListHead in kHeads2: lists + 1 of them
  std::uint32_t thirds;
  std::uint32_t lists;
  std::uint32_t contexts;
  std::uint32_t reserved;
};
static_assert(sizeof(BucketShape) == 40);
// A list's start among its bucket's thirds and its total count: what the
// store's list starts and the list's last entry hold, side by side, so that
// a walk that found a context reads its list's place and size from a
// section read ahead at open rather than from two more pages of the store.
// A bucket's heads end with one more, whose start is where its last list
// ends.
struct ListHead {
  std::uint32_t begin;
  std::uint32_t total;
};
}  // namespace model_file

class MappedView2 {
 public:
  explicit MappedView2(const MappedModel& m);
  WordId Start() const { return m_.meta.start_word; }
  WordId End() const { return m_.meta.end_word; }
  bool HasText() const {
    const model_file::BucketShape* b = nullptr;
    return Context(End(), Start(), b) != nullptr;
  }
  std::string_view Text(WordId w) const { return MappedText(m_, w); }
  // As GetThirdWord: one rand() value, then the pick, the third word whose
  // running total first passes it.
  WordId Third(WordId w1, WordId w2) const {
    const auto r = static_cast<std::uint32_t>(std::rand());
    const model_file::BucketShape* b = nullptr;
    if (m_.cold_store) AskForContexts(w2);
    const NWord* found = Context(w1, w2, b);
    if (found == nullptr) return kNone;
    WordId next = found->third & ~kOnceThird;
    if (!(found->third & kOnceThird)) {
      if (found->third >= b->lists) throw ModelDamaged{"a list past its bucket"};
      const model_file::ListHead* head = heads_ + b->heads + found->third;  // the open checked the bucket's
      if (head[0].begin >= head[1].begin || head[1].begin > b->thirds) throw ModelDamaged{"a list past its bucket"};
      if (head[0].total == 0) throw ModelDamaged{"a list of no count"};
      next = store_.Pick(b->begin + head[0].begin, b->begin + head[1].begin, r % head[0].total);
    }
    if (next >= m_.meta.words) throw ModelDamaged{"a pick past the words"};
    if (m_.cold_store) AskForWord(next);
    return next;
  }

 private:
  // With the store cold, the page of the next draw's context is read from
  // the disk while this draw's are: the next context is one of w2's (w2
  // and the word this draw picks), and where w2's contexts lie on a few
  // pages, they are asked for now, beside the reads of this draw's context
  // and pick, rather than after them. A run past its bucket is left to the
  // next draw to find, so that what a damaged file gives does not depend
  // on what was cached.
  void AskForContexts(WordId w2) const {
    if (w2 >= runs_n_) return;
    const ContextRun run = runs_[w2];
    const model_file::BucketShape& b = buckets_[dealt_.Of(w2)];
    if (run.n == 0 || !RunInside(run, b)) return;
    const std::uint64_t first = FirstContext(run, b);
    store_.AskFor(first, first + run.n);
  }
  // With the store cold, the pages of the picked word's text offset and of
  // its contexts' run, which the walk reads next, one after the other, are
  // asked for together, where they lie past what was read ahead (a rare
  // word's).
  void AskForWord(WordId w) const {
    if (w < kFrequentWordBytes / sizeof(ContextRun)) return;
    AskForPage(m_.word_at + w);
    if (w < runs_n_) AskForPage(runs_ + w);
  }
  // Whether a first word's run of contexts lies within its bucket's, and
  // where in the store its first context is.
  static bool RunInside(const ContextRun& run, const model_file::BucketShape& b) {
    return run.begin <= b.contexts && run.n <= b.contexts - run.begin;
  }
  static std::uint64_t FirstContext(const ContextRun& run, const model_file::BucketShape& b) {
    return b.begin + b.thirds + RoomOfStarts(b.lists) + run.begin;
  }
  // The context (w1, w2) in bucket b, nullptr when the pair was never
  // recorded.
  const NWord* Context(WordId w1, WordId w2, const model_file::BucketShape*& b) const {
    if (w1 >= runs_n_ || runs_[w1].n == 0) return nullptr;
    const ContextRun run = runs_[w1];
    b = &buckets_[dealt_.Of(w1)];  // the open checked every bucket
    if (!RunInside(run, *b)) throw ModelDamaged{"a run past its bucket"};
    const std::uint64_t first = FirstContext(run, *b);
    const NWord* found =
        store_.PartitionPoint<NWord>(first, first + run.n, [w2](const NWord& c) { return c.word < w2; });
    if (found == nullptr || found->word != w2) return nullptr;
    return found;
  }
  const MappedModel& m_;
  const ContextRun* runs_;
  std::uint64_t runs_n_ = 0;
  const model_file::BucketShape* buckets_;
  const model_file::ListHead* heads_;
  PagedStore store_;
  DealtBuckets dealt_;
};
