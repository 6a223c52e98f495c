// The model build, written once for both chain orders. First, what an
// order and its codecs must provide, as concepts the compiler checks:
// RecordCodec (and TableCodec, for an order that counts in tables),
// HubCut, ChainOrder (OrderBasics, then SortingOrder or TableOrder), and
// ChainOrders, an order's codecs and how one is chosen. Then BuildChain,
// which runs the stages in order, each handing the next what it made; then
// the steps it calls, in the order it calls them.
#pragma once

#include <algorithm>
#include <atomic>
#include <cassert>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <variant>
#include <vector>

#include "common/count.h"
#include "common/deal.h"
#include "common/intern.h"
#include "common/list_room.h"
#include "common/model.h"
#include "common/read.h"
#include "common/release.h"
#include "common/split.h"
#include "common/stages.h"
#include "common/table.h"

// How a bucket stores its records (common/deal.h's WholeRecords, or one
// that packs them): made for the dealing, it deals a record into its
// bucket, chosen by the record's first word, and unpacks it there.
template <class C>
concept RecordCodec = requires(const C codec, const DealtBuckets dealt, const typename C::Record record,
                               typename C::Stored stored, std::size_t n) {
  typename C::Record;  // a pair or triple of ids, w1 the first
  typename C::Stored;  // the record as a bucket keeps it
  C{dealt};
  { codec.dealt } -> std::convertible_to<DealtBuckets>;
  { C::Fits(dealt) } -> std::same_as<bool>;        // its ids fit the packing
  { C::Room(n) } -> std::same_as<std::size_t>;     // the bytes n records take, and their lists
  { codec.BucketOf(record) } -> std::same_as<std::size_t>;
  { codec.Deal(record, stored) } -> std::same_as<std::size_t>;  // stores it; returns its bucket
  { codec.Unpack(stored, n) } -> std::same_as<typename C::Record>;  // the record, stored in bucket n
  // The lists are laid out in the records' own memory (else in a room the
  // workers share, while the records' memory goes back).
  { std::bool_constant<C::kListsInPlace>{} };
};

// What chooses a hub's record's part (common/split.h): cut(stored) the
// part, Parts() how many, Groups() and GroupOf(p) the groups of parts that
// keep each entry's first record, as its place among the group's records,
// and part p's (or kNoGroup), Grouped(records) told each group's records
// once they are known.
template <class C, class Stored>
concept HubCut = std::default_initializable<C> &&
                 requires(C cut, const Stored stored, std::size_t p, const std::vector<std::size_t> n) {
                   { cut(stored) } -> std::same_as<std::size_t>;
                   { cut.Parts() } -> std::same_as<std::size_t>;
                   { cut.Groups() } -> std::same_as<std::size_t>;
                   { cut.GroupOf(p) } -> std::same_as<std::size_t>;
                   cut.Grouped(n);
                 };

// A codec for an order that counts in tables (CountAndLayOut): whether its
// records are packed (unpacked into the scratch to be counted), and
// whether a stored record is its own 32-bit counting key, the first word's
// bits of it numbering the first word.
template <class C>
concept TableCodec = RecordCodec<C> && requires(const C codec, const typename C::Stored stored, std::uint32_t key) {
  { std::bool_constant<C::kPacked>{} };
  { std::bool_constant<C::kShortKeys>{} };
  requires !C::kShortKeys || requires {
    { C::ShortKey(stored) } -> std::same_as<std::uint32_t>;
    { codec.OwnerSlots() } -> std::same_as<std::size_t>;
    { codec.OwnerSlot(key) } -> std::same_as<std::uint32_t>;
  };
};

// What every chain order over one codec provides: a struct of types and
// plain functions that cut records, make the order's store in the model
// and cut a hub in parts; kSortsRecords says how it counts (SortingOrder
// or TableOrder, below).
template <class O>
concept OrderBasics =
    RecordCodec<typename O::Codec> && std::same_as<typename O::Stored, typename O::Codec::Stored> &&
    std::default_initializable<typename O::Scratch> &&  // what a worker keeps from bucket to bucket
    HubCut<typename O::Cut, typename O::Stored> &&
    requires(Model& model, const DealtBuckets dealt, const ChainEnds ends, const ChainState entry,
             std::span<const WordId> ids, PodArray<typename O::Record>& out,
             const PodView<typename O::Stored>& records, std::size_t b, unsigned bits, const HashKeys keys,
             std::size_t words, const typename O::Codec codec) {
      // The records of a run of ids, in order, into out, from the state at
      // the run's start.
      O::CutRecords(ends, entry, ids, out);
      // Makes the order's store for the dealing's 2^dealt.bits buckets.
      O::StartLists(model, dealt);
      // What chooses a record's part in bucket b's records (of ids below
      // `words`) to be cut in about 2^bits parts, where the bucket is a hub.
      { O::PartCut(records, b, bits, keys, words, codec) } -> std::same_as<typename O::Cut>;
      { std::bool_constant<O::kSortsRecords>{} };
    };

// An order that counts by sorting (kSortsRecords): a whole bucket counted
// and filed by the order, a hub's parts counted beside the other buckets
// and put together by the worker that counts its last.
template <class O>
concept SortingOrder = requires(Model& model, std::size_t b, PodView<typename O::Stored>& records,
                                const typename O::Codec codec, const HashKeys keys, typename O::Scratch& scratch,
                                typename O::Part& kept, typename O::Cut& cut, std::size_t p,
                                typename O::Stored* part, std::size_t n, const std::uint32_t* from,
                                std::vector<typename O::Part>& parts, PodView<Successor>& lists) {
  // Counts bucket b whole and files it into the model.
  O::CountAndFileBucket(model, b, records, codec, keys, scratch);
  // Counts part p of hub b (its n records at `part`, with their places in
  // their group where `from`) and keeps what it counted.
  O::CountAndKeepPart(kept, cut, p, part, n, b, from, codec, keys, scratch);
  // Files the parts of hub b (of n records), laid out in `lists`.
  O::FileParts(model, b, parts, cut, lists, n, scratch);
};

// An order that counts in tables: the build counts each bucket
// (CountAndLayOut), the order files it; each hub is counted alone, all the
// workers on it, before the other buckets.
template <class O>
concept TableOrder = TableCodec<typename O::Codec> &&
                     std::same_as<typename O::Scratch, CountScratch<typename O::Record>> &&
                     requires(Model& model, std::size_t b, const typename O::Record record, CountedBucket& counted,
                              SplitBucket<O>& hub, PodView<typename O::Stored>& records, const BuildPlan plan,
                              const typename O::Codec codec, std::vector<typename O::Scratch>& scratch) {
                       { O::OwnerOf(record) } -> std::same_as<std::uint64_t>;  // its owner key, in 32 bits
                       { O::WordOf(record) } -> std::same_as<WordId>;          // its successor
                       // Files bucket b's laid-out lists into the model.
                       O::FileBucket(model, b, counted);
                       // Counts and files hub b, split (hub) from its
                       // records, which it then gives back, on the plan's
                       // workers (each with its scratch).
                       O::CountAndFileHub(model, b, hub, records, plan, codec, scratch);
                     };

// A chain order over one codec, as BuildChain uses it.
template <class O>
concept ChainOrder = OrderBasics<O> && (O::kSortsRecords ? SortingOrder<O> : TableOrder<O>);

// An order's codecs, as a variant, and how one is chosen; Over<Codec> is
// the order over each, a ChainOrder (BuildChain checks every one).
template <class F>
concept ChainOrders = requires(const BuildPlan plan, const DealtBuckets dealt, std::uint64_t records) {
  typename F::Codecs;
  // The codec the buckets store their records with: packed in as few
  // bytes as the corpus's word ids allow, or whole; `records` the tokens.
  { F::ChooseCodec(plan, dealt, records) } -> std::same_as<typename F::Codecs>;
};
template <class F, class Codec>
using OrderOver = typename F::template Over<Codec>;

template <class Order>
struct CountStage;
template <class Order>
struct CountJobs;
template <class Order>
void CountBuckets(Model& model, Partition<typename Order::Stored>&& dealt_records, const typename Order::Codec& codec,
                  const BuildPlan& plan, std::size_t first = 0, std::size_t last = SIZE_MAX);

// The whole build, from the corpus read (common/load.h: the caller's
// stage "read"), whose emptied bytes the dealing takes for its records.
template <ChainOrders Chain>
Model BuildChain(Corpus& corpus, const BuildPlan& plan) {
  Model model;
  // Intern: every piece of the corpus tokenized into a run of word ids in
  // the word table (common/intern.h).
  std::optional<WordTable> table(std::in_place);
  InitWordTable(*table, plan.keys);
  std::vector<TokenPiece> pieces = InternCorpus(corpus, *table, plan);
  // End the word table: only its words go on; its slots and cursors go.
  model.words = EndInterning(*table);
  table.reset();
  MarkStage("intern");

  std::uint64_t tokens = 0;
  for (const TokenPiece& piece : pieces) tokens += piece.ids.size();
  const DealtBuckets dealt =
      DealtBucketsFor(plan.keys.bucket, BucketBits(tokens, plan.bucket_records), model.words.words.size());
  std::visit(
      [&]<class Codec>(const Codec& codec) {
        using Order = OrderOver<Chain, Codec>;
        static_assert(ChainOrder<Order>);
        // Deal: each piece cut into the order's records, stored by the
        // codec and dealt into buckets by their first word, in corpus
        // order (common/deal.h).
        const ChainEnds ends{model.words.start_word, model.words.end_word};
        Partition<typename Order::Stored> dealt_records = DealRecords<Order>(pieces, ends, plan, codec, corpus.bytes);
        MarkStage("deal");
        pieces.clear();
        Order::StartLists(model, dealt);
        CountBuckets<Order>(model, std::move(dealt_records), codec, plan);
        MarkStage("count");
      },
      Chain::ChooseCodec(plan, dealt, tokens));
  return model;
}

// Count: the dealt buckets' records counted and laid out as lists, filed
// into the model (made by Order::StartLists), which keeps their memory;
// buckets [first, last) alone, where the others are counted apart (the
// windowed build's batches).
template <class Order>
void CountBuckets(Model& model, Partition<typename Order::Stored>&& dealt_records, const typename Order::Codec& codec,
                  const BuildPlan& plan, std::size_t first, std::size_t last) {
  // Plan the jobs: every bucket counted whole on some worker, busiest
  // first, but for the hubs (common/split.h).
  CountStage<Order> stage(std::move(dealt_records), codec, plan);
  CountJobs<Order> jobs = PlanJobs(stage, first, last);
  // The hubs an order counts alone first, all workers on each; then the
  // other hubs cut in parts; then every job, a whole bucket or a hub's
  // part, each laid out as lists as it is counted (common/layout.h) and
  // filed into the model.
  CountHubsAlone(model, stage, jobs);
  CutHubsInParts(model, stage, jobs);
  ForEachPiece(plan.threads, jobs.jobs.size(), [&](unsigned worker, std::size_t i) {
    if (jobs.jobs[i].part_of_hub)
      CountHubPart(model, stage, jobs.jobs[i], worker);
    else
      CountWholeBucket(model, stage, jobs.jobs[i], worker);
  });
  // Lay out: the memory the lists were laid out in goes to the model.
  KeepListMemory(model, stage);
}

// What an order's hub keeps of its counted parts: the order's Part, where
// it sorts them (one that counts in tables counts its hubs alone, and
// keeps none).
struct NoPart {};
template <class Order>
struct PartOf {
  using Type = NoPart;
};
template <class Order>
  requires(Order::kSortsRecords)
struct PartOf<Order> {
  using Type = typename Order::Part;
};

// The count stage's state, shared by its workers: the dealt buckets, the
// hubs cut in parts, each worker's scratch, and where the lists go when
// not in their records' memory: a room the workers share, each taking
// chunks of it by its own arena, while the records' memory goes back as
// the buckets are counted. The room holds no more entries than records,
// and a chunk each worker may leave part used.
template <class Order>
struct CountStage {
  static constexpr bool kInPlace = Order::Codec::kListsInPlace;
  using Stored = typename Order::Stored;
  CountStage(Partition<Stored>&& dealt, const typename Order::Codec& c, const BuildPlan& p)
      : partition(std::move(dealt)), codec(c), plan(p), hubs(partition.buckets.size()),
        counted_parts(hubs.size()), parts_left(new std::atomic<std::size_t>[hubs.size()]), scratch(plan.threads),
        room(kInPlace ? 0 : TotalRecords() * sizeof(Successor) + plan.threads * ListArena::kChunk) {
    if (kInPlace) return;
    for (unsigned w = 0; w < plan.threads; ++w) arenas.emplace_back(room);
    arenas[0].Adopt(std::move(partition.spare));
    released.emplace(partition.block, partition.buckets);
  }
  std::size_t TotalRecords() const {
    std::size_t total = 0;
    for (const PodView<Stored>& records : partition.buckets) total += records.size();
    return total;
  }

  Partition<Stored> partition;
  const typename Order::Codec codec;
  const BuildPlan& plan;
  std::vector<SplitBucket<Order>> hubs;
  std::vector<std::vector<typename PartOf<Order>::Type>> counted_parts;
  std::unique_ptr<std::atomic<std::size_t>[]> parts_left;  // a hub's parts not yet counted
  std::vector<typename Order::Scratch> scratch;             // each worker's
  ListRoom room;
  std::vector<ListArena> arenas;
  std::optional<ReleaseAsCounted> released;
};

// The count stage's jobs: the hubs counted alone, the hubs counted in
// parts, and the jobs the workers take, in order: the hubs' parts, a
// hub's together, then the whole buckets, busiest first.
template <class Order>
struct CountJobs {
  struct Job {
    std::size_t bucket = 0, part = 0;
    bool part_of_hub = false;
    typename Order::Stored* records = nullptr;
    std::size_t n = 0;
  };
  std::vector<std::size_t> alone;  // an order's that counts in tables
  std::vector<std::size_t> split;  // an order's that sorts, largest first
  std::vector<Job> jobs;
  std::size_t part_records = 0;  // about a hub's part's records
};

// Which buckets are hubs, and how each is counted. A bucket of
// kSplitFactor times the plan's size (or the mean bucket's) and half a
// worker's share of all records, counted whole, would end the stage late
// however early it starts; a smaller bucket of a common word is counted
// fastest whole (its table, most of it in cache, against the split's copy
// and the put-together of its parts). A bucket sorted whole takes room for
// as many records again, on each worker at once as the busiest come first:
// past kMostSorted records, its parts take less. A hub counted in tables
// is counted before the other buckets, all workers on it: putting its
// parts together on one of them, beside the others' counting, took 1.3 to
// 1.9 times as long on the hub corpora.
template <class Order>
CountJobs<Order> PlanJobs(CountStage<Order>& stage, std::size_t first, std::size_t last) {
  const Partition<typename Order::Stored>& partition = stage.partition;
  const std::size_t total = stage.TotalRecords();
  const std::size_t mean = total >> partition.bits;
  const std::size_t big = std::max<std::size_t>({stage.plan.bucket_records, mean, 1}) * kSplitFactor;
  CountJobs<Order> jobs;
  jobs.part_records = big / kSplitFactor;
  for (std::size_t b = first; b < std::min(last, partition.buckets.size()); ++b) {
    const std::size_t n = partition.buckets[b].size();
    const bool long_job = n * stage.plan.threads * 2 >= total || (Order::kSortsRecords && n > kMostSorted);
    if (n < big || !long_job)
      jobs.jobs.push_back({b, 0, false, stage.partition.buckets[b].data(), n});
    else if (Order::kSortsRecords)
      jobs.split.push_back(b);
    else
      jobs.alone.push_back(b);
  }
  // Busiest first: the longest jobs start first, so that no worker is left
  // with a long one at the end.
  std::stable_sort(jobs.jobs.begin(), jobs.jobs.end(), [](const auto& x, const auto& y) { return x.n > y.n; });
  std::stable_sort(jobs.split.begin(), jobs.split.end(), [&](std::size_t x, std::size_t y) {
    return partition.buckets[x].size() > partition.buckets[y].size();
  });
  return jobs;
}

// Each hub of an order that counts in tables, split and counted by all the
// workers, one hub after another, before the other buckets.
template <class Order>
void CountHubsAlone(Model& model, CountStage<Order>& stage, const CountJobs<Order>& jobs) {
  if constexpr (!Order::kSortsRecords) {
    for (const std::size_t b : jobs.alone) {
      SplitHubs<Order>(stage.partition.buckets, {b}, jobs.part_records, stage.plan, model.words.words.size(),
                       stage.codec, stage.hubs, model.blocks, true);
      Order::CountAndFileHub(model, b, stage.hubs[b], stage.partition.buckets[b], stage.plan, stage.codec,
                             stage.scratch);
      stage.hubs[b] = SplitBucket<Order>{};
      if (stage.released) stage.released->Counted(b);
    }
  }
}

// The hubs of an order that sorts, split on all the workers, the largest
// first, their parts put before the whole buckets' jobs, a hub's parts
// together, so that each hub is put together as soon as its last part is
// counted and what its parts hold is not kept for long.
template <class Order>
void CutHubsInParts(Model& model, CountStage<Order>& stage, CountJobs<Order>& jobs) {
  if constexpr (Order::kSortsRecords) {
    SplitHubs<Order>(stage.partition.buckets, jobs.split, jobs.part_records, stage.plan, model.words.words.size(),
                     stage.codec, stage.hubs, model.blocks);
    std::vector<typename CountJobs<Order>::Job> parts;
    for (const std::size_t b : jobs.split) {
      SplitBucket<Order>& hub = stage.hubs[b];
      stage.counted_parts[b].resize(hub.at.size() - 1);
      stage.parts_left[b].store(hub.at.size() - 1, std::memory_order_relaxed);
      if (stage.released) stage.released->Counted(b);
      for (std::size_t p = 0; p + 1 < hub.at.size(); ++p)
        parts.push_back({b, p, true, hub.records.data() + hub.at[p], hub.at[p + 1] - hub.at[p]});
    }
    jobs.jobs.insert(jobs.jobs.begin(), parts.begin(), parts.end());
  }
}

// A whole bucket's job on `worker`: an order that sorts counts and files
// it itself; else the build counts it in tables and lays it out, in its
// records' memory or the worker's arena, and the order files it.
template <class Order>
void CountWholeBucket(Model& model, CountStage<Order>& stage, const typename CountJobs<Order>::Job& job,
                      unsigned worker) {
  auto& mine = stage.scratch[worker];
  if constexpr (Order::kSortsRecords) {
    Order::CountAndFileBucket(model, job.bucket, stage.partition.buckets[job.bucket], stage.codec, stage.plan.keys,
                              mine);
  } else {
    constexpr bool kInPlace = CountStage<Order>::kInPlace;
    ListArena* const arena = kInPlace ? nullptr : &stage.arenas[worker];
    const std::size_t entries = CountAndLayOut<Order>(job.records, job.n, stage.codec, job.bucket, stage.plan.keys,
                                                      mine, nullptr, false, arena);
    if constexpr (kInPlace) {
      mine.counted.lists = stage.partition.buckets[job.bucket].template room_as<Successor>();
      mine.counted.lists.resize_for_overwrite(entries);
    } else {
      mine.counted.lists = PodView<Successor>(mine.counted.laid, entries, entries);
      stage.released->Counted(job.bucket);
    }
    Order::FileBucket(model, job.bucket, mine.counted);
    // The busiest buckets come first: what their counts took goes back,
    // rather than stand beside the lists of all the buckets after them.
    if (!kInPlace) TrimCountScratch(mine);
  }
}

// A hub's part's job on `worker` (an order that sorts): the order counts
// and keeps it; the worker that counts a hub's last part puts the hub
// together and files it, in its block's memory; the release and acquire
// hand it every part counted.
template <class Order>
void CountHubPart(Model& model, CountStage<Order>& stage, const typename CountJobs<Order>::Job& job, unsigned worker) {
  if constexpr (Order::kSortsRecords) {
    auto& mine = stage.scratch[worker];
    SplitBucket<Order>& hub = stage.hubs[job.bucket];
    const std::uint32_t* const from =
        hub.cut.GroupOf(job.part) != kNoGroup ? hub.from.data() + hub.at[job.part] : nullptr;
    Order::CountAndKeepPart(stage.counted_parts[job.bucket][job.part], hub.cut, job.part, job.records, job.n,
                            job.bucket, from, stage.codec, stage.plan.keys, mine);
    if (stage.parts_left[job.bucket].fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    const std::size_t records = hub.records.size();
    GiveBack(hub.from);
    PodView<Successor> lists = hub.records.template room_as<Successor>();
    Order::FileParts(model, job.bucket, stage.counted_parts[job.bucket], hub.cut, lists, records, mine);
  }
}

// The memory the lists lie in, kept by the model: the records' block,
// where the lists took their records' memory, else the shared room and the
// blocks the arenas took.
template <class Order>
void KeepListMemory(Model& model, CountStage<Order>& stage) {
  if constexpr (CountStage<Order>::kInPlace) {
    model.blocks.push_back(std::move(stage.partition.block));
  } else {
    model.blocks.push_back(std::move(stage.room.block()));
    for (ListArena& arena : stage.arenas) arena.MoveBlocks(model.blocks);
  }
}
