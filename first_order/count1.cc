// The first-order count: every pair of consecutive tokens of a body, from
// the start token to the end word, counted per first word in order of
// first occurrence, and laid out as that word's successor list.
#include <cassert>

#include "common/count.h"
#include "common/succ.h"
#include "common/variant.h"

const char kProgramName[] = "gabblor1";
const char kNoTextReason[] = "the input files are empty";

namespace {

struct Pair {
  WordId w1, w2;
};

// A first word's hash picks its bucket: all of a word's pairs are counted
// together.
std::uint64_t HashOfFirst(WordId w1) { return PairHash(w1, 0x5BD1E995u); }

// A body with tokens t1 .. tk records (start, t1), (t1, t2), .., (tk, end);
// a body without tokens records (start, end).
struct CutPairs {
  WordId start, end;
  template <class Emit>
  void operator()(const ChainState& entry, const PodVec<WordId>& ids, Emit emit) const {
    WordId previous = entry.n == 0 ? start : entry.w2;
    for (const WordId id : ids) {
      const WordId next = id == kBodyEnd ? end : id;
      emit(Pair{previous, next}, HashOfFirst(previous));
      previous = id == kBodyEnd ? start : id;
    }
  }
};

// One worker's counting state for a bucket: each (first word, successor)
// pair once, with its count, in order of first occurrence.
struct PairCounts {
  CountTable pairs;   // (w1, w2) -> entry
  CountTable owners;  // w1 -> its number in the bucket
  std::vector<WordId> owner_words;
  PodVec<Prob> entries;
};

// The entry of the pair (w1, w2), or the free slot where it goes.
CountSlot& FindProb(PairCounts& counts, WordId w1, WordId w2) { return ProbeCount(counts.pairs, KeyOf(w1, w2)); }

// Makes the pair's entry in the free slot FindProb gave; returns it.
std::uint32_t AddProb(PairCounts& counts, CountSlot& slot, WordId w1, WordId w2) {
  assert(slot.key == kFreeKey);
  CountSlot& owner_slot = ProbeCount(counts.owners, w1);
  std::uint32_t owner = owner_slot.value;
  if (owner_slot.key == kFreeKey) {
    owner = static_cast<std::uint32_t>(counts.owner_words.size());
    owner_slot = CountSlot{w1, owner};
    counts.owner_words.push_back(w1);
    CountAdded(counts.owners);  // may move the slots
  }
  const auto id = static_cast<std::uint32_t>(counts.entries.size());
  counts.entries.push_back(CreatProb(owner, w2));
  slot = CountSlot{KeyOf(w1, w2), id};
  CountAdded(counts.pairs);
  return id;
}

// Records that w2 followed w1.
void EvalPair(PairCounts& counts, WordId w1, WordId w2) {
  CountSlot& slot = FindProb(counts, w1, w2);
  const std::uint32_t id = slot.key != kFreeKey ? slot.value : AddProb(counts, slot, w1, w2);
  ++counts.entries[id].count;
}

void CountBucket(FirstOrder& succ, std::size_t b, PodVec<Pair>& pairs, PairCounts& counts,
                 std::vector<ListSpan>& spans) {
  // As many keys as records at most: the pair table of a bucket of the
  // usual size never grows; a busy bucket's grows as it needs.
  ResetCountTable(counts.pairs, std::min<std::size_t>(pairs.size(), kCountTableStart));
  ResetCountTable(counts.owners, std::min<std::size_t>(pairs.size(), kCountTableStart) / 4);
  counts.owner_words.clear();
  counts.entries.resize_for_overwrite(0);
  for (const Pair& p : pairs) EvalPair(counts, p.w1, p.w2);
  succ.store[b] = pairs.TakeAs<Successor>();  // no more than a record per successor
  LayOutLists(counts.entries.data(), counts.entries.size(), counts.owner_words.size(), succ.store[b], spans);
  for (std::size_t o = 0; o < spans.size(); ++o)
    succ.lists[counts.owner_words[o]] = SuccList{succ.store[b].data() + spans[o].begin, spans[o].n, spans[o].count};
}

}  // namespace

void DoStats(Corpus& corpus, HashTable& table, const BuildPlan& plan) {
  std::vector<TokenPiece> pieces = InternCorpus(corpus, table, plan);
  Partition<Pair> partition =
      PartitionRecords<Pair>(pieces, plan, CutPairs{table.start_word, table.words.end_word});
  pieces.clear();
  table.succ = std::make_shared<FirstOrder>();
  FirstOrder& succ = *table.succ;
  succ.lists.resize_zeroed(table.words.words.size());
  succ.store.resize(partition.buckets.size());
  std::vector<PairCounts> counts(plan.threads);
  std::vector<std::vector<ListSpan>> spans(plan.threads);
  CountBuckets(partition, plan, [&](unsigned worker, std::size_t b, PodVec<Pair>& pairs) {
    CountBucket(succ, b, pairs, counts[worker], spans[worker]);
  });
}
