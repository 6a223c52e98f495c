// The first-order chain's build: every pair of consecutive tokens of a
// body, from the start token to the end word, counted per first word in
// order of first occurrence and laid out as that word's successor list.
#include <algorithm>
#include <atomic>
#include <cassert>
#include <utility>
#include <variant>
#include <vector>

#include "common/chain.h"
#include "common/windows.h"
#include "common/variant.h"

const char kProgramName[] = "gabblor1";
const char kNoTextReason[] = "the input files are empty";

namespace {

struct Pair {
  WordId w1, w2;
};

// Pairs packed in Bytes bytes (the low bytes of a 64-bit value, first), for
// a corpus whose ids take `width` bits with 2 x width - bits <= 8 x Bytes
// (2^bits buckets): what PackedFirstWord keeps of the first word, above the
// second word. Unpacked by the bucket, they are the pair again. A bucket
// keeps its records only: its lists, up to a list entry (8 bytes) a record,
// are laid out in memory of their own, and the records' memory goes back to
// the system as the buckets are counted.
template <unsigned Bytes>
struct PackedPairs : PackedFirstWord {
  using Record = Pair;
  struct Stored {
    char bytes[Bytes];
  };
  static constexpr bool kPacked = true;
  static constexpr bool kListsInPlace = false;
  // Within its bucket a pair of 4 bytes is named by them: the counting keys
  // it so, in a table of 8-byte slots.
  static constexpr bool kShortKeys = Bytes == 4;
  using PackedFirstWord::PackedFirstWord;
  static bool Fits(const DealtBuckets& d) { return 2 * d.width <= 8 * Bytes + d.bits; }
  static std::uint32_t ShortKey(const Stored& s) { return static_cast<std::uint32_t>(LoadLittle(s.bytes, Bytes)); }
  // The first word's bits of a short key, which name it in its bucket:
  // 2^(width - bits) values, at most 2^16 where the key is 32 bits.
  std::size_t OwnerSlots() const { return std::size_t{1} << rest; }
  std::uint32_t OwnerSlot(std::uint32_t key) const { return key >> dealt.width; }
  static std::size_t Room(std::size_t n) { return n * sizeof(Stored); }
  std::size_t BucketOf(const Pair& p) const { return dealt.Of(p.w1); }
  std::size_t Deal(const Pair& p, Stored& out) const {
    std::uint64_t low = 0;
    const std::size_t b = Keep(p.w1, low);
    StoreLittle(out.bytes, Bytes, (low << dealt.width) | p.w2);
    return b;
  }
  Pair Unpack(const Stored& s, std::size_t b) const {
    const std::uint64_t packed = LoadLittle(s.bytes, Bytes);
    return Pair{FirstWord(b, packed >> dealt.width), static_cast<WordId>(packed & mask)};
  }
};

template <class Pairs>
struct FirstOrderChain {
  using Record = Pair;
  // Packed in 4 or 5 bytes where they fit (PackedPairs), else whole.
  using Codec = Pairs;
  using Stored = typename Pairs::Stored;

  // A body with tokens t1 .. tk records (start, t1), (t1, t2), .., (tk, end);
  // a body without tokens records (start, end). A record per id.
  static void CutRecords(const ChainEnds& ends, const ChainState& entry, std::span<const WordId> ids,
                         PodArray<Pair>& out) {
    out.resize_for_overwrite(ids.size());
    WordId previous = entry.n == 0 ? ends.start : entry.w2;
    std::size_t n = 0;
    for (const WordId id : ids) {
      out[n++] = Pair{previous, id == kBodyEnd ? ends.end : id};
      previous = id == kBodyEnd ? ends.start : id;
    }
  }

  // The first word owns the pair, and deals it: all of a word's pairs are
  // counted together.
  static std::uint64_t OwnerOf(const Pair& p) { return p.w1; }
  static constexpr bool kSortsRecords = false;  // counted in tables (CountAndLayOut)
  using Scratch = CountScratch<Pair>;
  // A hub word's bucket is counted in parts by second word, each entry's
  // first record kept: put together in that order, every list comes out in
  // order of first occurrence, as counted whole.
  struct Cut {
    unsigned bits = 0;
    std::uint64_t slot = 1;
    Codec codec;
    std::size_t bucket = 0;
    std::size_t operator()(const Stored& s) const { return BucketOf(codec.Unpack(s, bucket).w2 * slot, bits); }
    std::size_t Parts() const { return std::size_t{1} << bits; }
    // One group: an entry's first record is its place in the bucket.
    std::size_t Groups() const { return 1; }
    std::size_t GroupOf(std::size_t) const { return 0; }
    void Grouped(const std::vector<std::size_t>&) {}
  };
  static Cut PartCut(const PodView<Stored>&, std::size_t b, unsigned bits, const HashKeys& keys, std::size_t,
                     const Codec& codec) {
    return Cut{bits, keys.slot, codec, b};
  }
  static WordId WordOf(const Pair& p) { return p.w2; }

  // An owner of a hub counted alone, and its entries.
  struct HubOwner {
    WordId word;
    std::uint32_t n;
  };
  // Where range m's next entry of owner k goes, and the running total there.
  struct HubPlace {
    std::uint32_t at, total;
  };

  // Counts the parts of hub b (of n records) on all workers, busiest first:
  // own[r] gets the own count of the entry that record r first brought (0
  // where r brought none). Returns the hub's owners by id, each with its
  // entries.
  static std::vector<HubOwner> CountHubParts(std::size_t b, SplitBucket<FirstOrderChain>& hub, std::size_t n,
                                             const BuildPlan& plan, const Codec& codec, const HubPlaces& places,
                                             std::vector<Scratch>& scratch, PodArray<std::uint32_t>& own) {
    const unsigned threads = plan.threads;
    own.assign_zeroed(n);
    const std::size_t parts = hub.at.size() - 1;
    std::vector<std::size_t> order(parts);
    for (std::size_t p = 0; p < parts; ++p) order[p] = p;
    auto size_of = [&](std::size_t p) { return hub.at[p + 1] - hub.at[p]; };
    std::stable_sort(order.begin(), order.end(), [&](std::size_t x, std::size_t y) { return size_of(x) > size_of(y); });
    std::vector<std::vector<WordId>> met(threads);  // owners each worker met before any other did
    // By an owner's place (HubPlaces): its entries, added up by the workers
    // that count its parts.
    PodArray<std::uint32_t> entries_of;
    entries_of.assign_zeroed(places.Count());
    ForEachPiece(threads, parts, [&](unsigned worker, std::size_t i) {
      const std::size_t p = order[i];
      if (size_of(p) == 0) return;
      Stored* const part = hub.records.data() + hub.at[p];
      CountAndLayOut<FirstOrderChain>(part, size_of(p), codec, b, plan.keys, scratch[worker],
                                    hub.from.data() + hub.at[p], sizeof(Stored) < sizeof(Successor));
      const CountedBucket& counted = scratch[worker].counted;
      const Successor* const lists = counted.laid;
      for (std::size_t o = 0; o < counted.spans.size(); ++o) {
        const ListSpan& span = counted.spans[o];
        const auto w1 = static_cast<WordId>((*counted.owner_keys)[o]);
        std::atomic_ref<std::uint32_t> entries(entries_of[places.Of(w1)]);
        if (entries.fetch_add(span.n, std::memory_order_relaxed) == 0)
          met[worker].push_back(w1);
        std::uint32_t before = 0;
        for (std::uint32_t j = span.begin; j < span.begin + span.n; ++j) {
          own[counted.first[j]] = lists[j].total - before;
          before = lists[j].total;
        }
      }
    });
    GiveBack(hub.from);
    std::vector<HubOwner> owners;
    for (const std::vector<WordId>& words : met)
      for (const WordId w : words) owners.push_back(HubOwner{w, entries_of[places.Of(w)]});
    std::sort(owners.begin(), owners.end(), [](const HubOwner& x, const HubOwner& y) { return x.word < y.word; });
    return owners;
  }

  // The hub's lists' room, `entries` long: the split records' memory, no
  // longer read, or the bucket's own array where that is too small.
  static PodView<Successor> RoomForHubLists(FirstOrder& succ, std::size_t b, SplitBucket<FirstOrderChain>& hub,
                                            std::size_t entries) {
    PodView<Successor> out = hub.records.template room_as<Successor>();
    if (out.room() < entries) {
      GiveBack(out);
      succ.own[b].resize_for_overwrite(entries);
      AdviseHugePages(succ.own[b].data(), entries * sizeof(Successor));
      out = PodView<Successor>(succ.own[b]);
    }
    out.resize_for_overwrite(entries);
    out.shrink_to_fit();
    return out;
  }

  // Writes the hub's lists into out from its records, read again in
  // ranges on every worker: each record that first brought an entry (own[r]
  // its count) appends it to its owner's list (owner number_of[its place],
  // whose list begins at begin_of[that]), after the ranges before it.
  static void WriteHubLists(PodView<Successor>& out, const PodView<Stored>& records, std::size_t b,
                            const PodArray<std::uint32_t>& own, const std::vector<HubOwner>& owners,
                            const std::vector<std::uint32_t>& begin_of, const PodArray<std::uint32_t>& number_of,
                            const BuildPlan& plan, const Codec& codec, const HubPlaces& places) {
    const std::size_t n = records.size();
    const unsigned threads = plan.threads;
    // place[m * owners + k]: owner k's entries in range m and their counts;
    // then where the first of them goes and the running total before it.
    // Records a range: a few ranges per worker, and more for a small plan,
    // so that a test's small hub has several; fewer ranges where there are
    // so many owners that this would outgrow the records.
    const std::size_t range_records =
        std::max<std::size_t>({plan.bucket_records * 8, n / (4 * std::size_t{threads}), 1});
    const std::size_t kinds = owners.size();
    const std::size_t ranges =
        std::min((n + range_records - 1) / range_records, std::max<std::size_t>(1, n / (8 * kinds)));
    std::vector<HubPlace> place(ranges * kinds, HubPlace{0, 0});
    // fn(place, r) for each record r that first brought an entry, range m's
    // records on one worker, place its owner's in range m.
    auto each_first = [&](auto&& fn) {
      ForEachPiece(threads, ranges, [&](unsigned, std::size_t m) {
        HubPlace* const mine = place.data() + m * kinds;
        const std::size_t end = (m + 1) * n / ranges;
        for (std::size_t r = m * n / ranges; r < end; ++r)
          if (own[r] != 0) fn(mine[number_of[places.Of(codec.Unpack(records[r], b).w1)]], r);
      });
    };
    each_first([&](HubPlace& at, std::size_t r) {
      ++at.at;
      at.total += own[r];
    });
    for (std::size_t k = 0; k < kinds; ++k) {
      std::uint32_t at = begin_of[k], total = 0;
      for (std::size_t m = 0; m < ranges; ++m) {
        HubPlace& here = place[m * kinds + k];
        const HubPlace sum = here;
        here = HubPlace{at, total};
        at += sum.at;
        total += sum.total;
      }
    }
    each_first([&](HubPlace& at, std::size_t r) {
      at.total += own[r];
      out[at.at++] = Successor{codec.Unpack(records[r], b).w2, at.total};
    });
  }

  // A hub is counted alone, all workers on it: its parts counted, the own
  // count of each entry written at the record that first brought it, which
  // still names the entry's word and owner; then the bucket's records read
  // again in ranges, on every worker, each range's entries appended to
  // their owners' lists after those of the ranges before it. The records
  // are freed then.
  static void CountAndFileHub(Model& model, std::size_t b, SplitBucket<FirstOrderChain>& hub,
                              PodView<Stored>& records, const BuildPlan& plan, const Codec& codec,
                              std::vector<Scratch>& scratch) {
    FirstOrder& succ = model.succ;
    const HubPlaces places{succ.dealt, model.words.words.size()};
    PodArray<std::uint32_t> own;
    const std::vector<HubOwner> owners = CountHubParts(b, hub, records.size(), plan, codec, places, scratch, own);
    // The owners' lists one after another, by id, each owner numbered so in
    // number_of, by its place.
    PodArray<std::uint32_t> number_of;
    number_of.resize_for_overwrite(places.Count());
    std::size_t entries = 0;
    std::vector<std::uint32_t> begin_of(owners.size());  // each owner's list's place in the hub's lists
    for (std::size_t k = 0; k < owners.size(); ++k) {
      begin_of[k] = static_cast<std::uint32_t>(entries);
      entries += owners[k].n;
      number_of[places.Of(owners[k].word)] = static_cast<std::uint32_t>(k);
    }
    PodView<Successor> out = RoomForHubLists(succ, b, hub, entries);
    WriteHubLists(out, records, b, own, owners, begin_of, number_of, plan, codec, places);
    own.clear_and_free();
    GiveBack(records);
    for (std::size_t k = 0; k < owners.size(); ++k) succ.lists[owners[k].word] = ListPlace{begin_of[k], owners[k].n};
    succ.store[b] = out;
  }

  static void StartLists(Model& model, const DealtBuckets& dealt) {
    model.succ.lists.assign_zeroed(model.words.words.size());
    model.succ.store.resize(std::size_t{1} << dealt.bits);
    model.succ.own.resize(std::size_t{1} << dealt.bits);
    model.succ.dealt = dealt;
  }

  // The windowed build's hooks for a bucket counted in chunks: fn(owner's
  // key, its list, its length) for w1's list, and the bucket's merged
  // lists filed (keys the owners, owner o's list at places[o] in
  // `entries`, of running totals), the store taking the entries' memory.
  template <class Fn>
  static void ListsOf(const Model& model, WordId w1, Fn fn) {
    const SuccList list = ListOf(model.succ, w1);
    if (list.n > 0) fn(std::uint64_t{w1}, list.entries, list.n);
  }
  static void FileMergedLists(Model& model, std::size_t b, const std::vector<std::uint64_t>& keys,
                              const std::vector<ListPlace>& places, PodArray<Successor>&& entries) {
    FirstOrder& succ = model.succ;
    for (std::size_t o = 0; o < keys.size(); ++o) succ.lists[static_cast<WordId>(keys[o])] = places[o];
    succ.own[b] = std::move(entries);
    succ.store[b] = PodView<Successor>(succ.own[b]);
  }

  static void FileBucket(Model& model, std::size_t b, CountedBucket& counted) {
    FirstOrder& succ = model.succ;
    counted.lists.shrink_to_fit();
    succ.store[b] = counted.lists;
    for (std::size_t o = 0; o < counted.spans.size(); ++o) {
      const ListSpan& span = counted.spans[o];
      const auto word = static_cast<WordId>((*counted.owner_keys)[o]);
      assert(succ.dealt.Of(word) == b && "a word's list lies in the store of the bucket it was dealt to");
      succ.lists[word] = ListPlace{span.begin, span.n};
    }
  }
};

// The first-order chain over each of its codecs. Pairs in 4 bytes halve
// the records' memory and key the counting tables in 8-byte slots. Pairs in
// 5 bytes save less and cost time (the unpacking, and a hub's split, whose
// parts copy 5 bytes a record): they are taken only where the records'
// block, whole, would be large against the machine's memory, which then
// decides how large a corpus the machine takes.
struct FirstOrderChains {
  using Codecs = std::variant<PackedPairs<4>, PackedPairs<5>, WholeRecords<Pair>>;
  using Whole = WholeRecords<Pair>;  // the windowed build's records
  template <class Codec>
  using Over = FirstOrderChain<Codec>;
  static Codecs ChooseCodec(const BuildPlan& plan, const DealtBuckets& dealt, std::uint64_t records) {
    const bool pack_four = plan.packing == Packing::kWhereItPays || plan.packing == Packing::kWhereItFits;
    const bool pack_five = plan.packing == Packing::kWhereItFits || plan.packing == Packing::kWideWhereItFits ||
                           (plan.packing == Packing::kWhereItPays &&
                            records * sizeof(Pair) >= PhysicalMemoryBytes() / 8);
    if (pack_four && PackedPairs<4>::Fits(dealt)) return PackedPairs<4>(dealt);
    if (pack_five && PackedPairs<5>::Fits(dealt)) return PackedPairs<5>(dealt);
    return WholeRecords<Pair>{dealt};
  }
};

}  // namespace

Model BuildModel(Corpus& corpus, const BuildPlan& plan) { return BuildChain<FirstOrderChains>(corpus, plan); }

std::unique_ptr<WindowBuild> StartWindowBuild(const BuildPlan& plan, const std::string& folder,
                                              std::uint64_t corpus_bytes) {
  return std::make_unique<WindowedChain<FirstOrderChains>>(plan, folder, corpus_bytes);
}

std::size_t ModelBytes(const Model& model) {
  const FirstOrder& succ = model.succ;
  std::size_t bytes = WordsBytes(model.words) + succ.lists.capacity() * sizeof(ListPlace) +
                      succ.store.capacity() * sizeof(PodView<Successor>) +
                      succ.own.capacity() * sizeof(PodArray<Successor>);
  for (const PodView<Successor>& entries : succ.store) bytes += entries.room() * sizeof(Successor);
  return bytes;
}
