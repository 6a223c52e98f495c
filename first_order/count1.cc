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
  // A hub word's bucket is counted in parts by second word, each entry's
  // first record kept: put together in that order, every list comes out in
  // order of first occurrence, as counted whole.
  static constexpr bool kParts = true;
  struct Cut {
    unsigned bits = 0;
    std::uint64_t slot = 1;
    std::size_t operator()(const Pair& p) const { return BucketOf(p.w2 * slot, bits); }
    std::size_t Parts() const { return std::size_t{1} << bits; }
    // One group: an entry's first record is its place in the bucket.
    std::size_t Groups() const { return 1; }
    std::size_t GroupOf(std::size_t) const { return 0; }
    void Grouped(const std::vector<std::size_t>&) {}
  };
  static Cut PartCut(const PodVec<Pair>&, unsigned bits, const HashKeys& keys, std::size_t) {
    return Cut{bits, keys.slot};
  }
  using Part = CountedPart;
  static void KeepPart(CountedPart& part, Cut&, std::size_t, const Successor* lists, CountedBucket& counted) {
    part.lists = lists;
    part.spans = counted.spans;
    part.owner_keys = *counted.owner_keys;
    part.first.swap(counted.first);
  }
  static WordId WordOf(const Pair& p) { return p.w2; }

  static void StartLists(Model& model, unsigned bits) {
    model.succ.lists.assign_zeroed(model.words.words.size());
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

  // The parts' entries, each at the record that first brought it, read in
  // the bucket's order: every owner's list made again in order of first
  // occurrence, with its running totals. A word's list lies in this bucket
  // only, so its SuccList serves as scratch until it is filled.
  static void StoreParts(Model& model, std::size_t b, std::vector<CountedPart>& parts, Cut&,
                         PodVec<Successor>& lists, std::size_t records, CountedBucket&) {
    FirstOrder& succ = model.succ;
    std::size_t entries = 0;
    for (const CountedPart& part : parts) entries += part.first.size();
    // flat[g], owner_of[g]: entry g (the parts' entries one after another)
    // with its own count; at[r]: the entry first met at record r.
    PodVec<Successor> flat;
    flat.resize_for_overwrite(entries);
    PodVec<WordId> owner_of;
    owner_of.resize_for_overwrite(entries);
    PodVec<std::uint32_t> at;
    at.resize_for_overwrite(records);
    for (std::uint32_t& g : at) g = kNone;
    std::uint32_t g = 0;
    for (const CountedPart& part : parts)
      for (std::size_t o = 0; o < part.spans.size(); ++o) {
        const ListSpan& span = part.spans[o];
        const auto w1 = static_cast<WordId>(part.owner_keys[o]);
        succ.lists[w1].n += span.n;
        succ.lists[w1].count += span.count;
        for (std::uint32_t j = span.begin; j < span.begin + span.n; ++j, ++g) {
          const std::uint32_t before = j == span.begin ? 0 : part.lists[j - 1].total;
          flat[g] = Successor{part.lists[j].word, part.lists[j].total - before};
          owner_of[g] = w1;
          at[part.first[j]] = g;
        }
      }
    lists.clear_and_free();
    PodVec<Successor> out;
    out.resize_for_overwrite(entries);
    std::size_t begin = 0;
    for (const CountedPart& part : parts)
      for (const std::uint64_t key : part.owner_keys) {
        SuccList& list = succ.lists[static_cast<WordId>(key)];
        if (list.entries != nullptr) continue;
        list.entries = out.data() + begin;
        begin += list.n;
        list.n = 0;  // counts the entries placed
      }
    for (const std::uint32_t e : at) {
      if (e == kNone) continue;
      SuccList& list = succ.lists[owner_of[e]];
      Successor* const into = out.data() + (list.entries - out.data());
      const std::uint32_t before = list.n == 0 ? 0 : into[list.n - 1].total;
      into[list.n++] = Successor{flat[e].word, before + flat[e].total};
    }
    for (CountedPart& part : parts) part = CountedPart{};
    succ.store[b] = std::move(out);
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
