// The first-order chain's build: every pair of consecutive tokens of a
// body, from the start token to the end word, counted per first word in
// order of first occurrence and laid out as that word's successor list.
#include "common/build.h"
#include "common/variant.h"

const char kProgramName[] = "gabblor1";
const char kNoTextReason[] = "the input files are empty";

namespace {

struct Pair {
  WordId w1, w2;
};

struct FirstOrderChain {
  using Record = Pair;

  // A body with tokens t1 .. tk records (start, t1), (t1, t2), .., (tk, end);
  // a body without tokens records (start, end). A record per id.
  static void CutRecords(const ChainEnds& ends, const ChainState& entry, std::span<const WordId> ids,
                         PodVec<Pair>& out) {
    out.resize_for_overwrite(ids.size());
    WordId previous = entry.n == 0 ? ends.start : entry.w2;
    std::size_t n = 0;
    for (const WordId id : ids) {
      out[n++] = Pair{previous, id == kBodyEnd ? ends.end : id};
      previous = id == kBodyEnd ? ends.start : id;
    }
  }

  // The first word owns the pair: all of a word's pairs are counted together.
  static std::uint64_t DealKeyOf(const Pair& p) { return p.w1; }
  static std::uint64_t OwnerOf(const Pair& p) { return p.w1; }
  static constexpr bool kNarrowOwners = true;
  // A word's list keeps the order its entries first came in, which parts
  // counted apart would lose: a bucket is counted whole.
  static constexpr bool kParts = false;
  static WordId WordOf(const Pair& p) { return p.w2; }

  static void StartLists(Model& model, unsigned bits, const HashKeys&) {
    model.succ.lists.resize_zeroed(model.words.words.size());
    model.succ.store.resize(std::size_t{1} << bits);
  }

  static void StoreBucket(Model& model, std::size_t b, CountedBucket& counted) {
    FirstOrder& succ = model.succ;
    counted.lists.shrink_to_fit();
    succ.store[b] = std::move(counted.lists);
    for (std::size_t o = 0; o < counted.spans.size(); ++o) {
      const ListSpan& span = counted.spans[o];
      succ.lists[(*counted.owner_keys)[o]] = SuccList{succ.store[b].data() + span.begin, span.n, span.count};
    }
  }
};

}  // namespace

Model BuildModel(Corpus& corpus, const BuildPlan& plan) { return BuildChain<FirstOrderChain>(corpus, plan); }

std::size_t ModelBytes(const Model& model) {
  const FirstOrder& succ = model.succ;
  std::size_t bytes = WordsBytes(model.words) + succ.lists.capacity() * sizeof(SuccList) +
                      succ.store.capacity() * sizeof(PodVec<Successor>);
  for (const PodVec<Successor>& entries : succ.store) bytes += entries.capacity() * sizeof(Successor);
  return bytes;
}
