// The model build, written once for both chain orders. Its stages, in
// order, each handing the next what it made:
//   1. read: the loaders (common/load.h) give the corpus;
//   2. tokenize and intern (common/intern.h): the words, and every piece
//      of the corpus as a run of word ids; the word table is then ended
//      and only its words go on;
//   3. partition (common/deal.h): each piece cut into the order's records,
//      dealt into buckets by their first word's hash, in corpus order;
//   4. count and lay out (common/count.h, common/layout.h): each bucket
//      counted alone on some worker, busiest first, and laid out as lists
//      in its records' memory, which the order files into the model;
//   5. the model, whole: drawing reads it const.
//
// An order is a struct of types and plain functions:
//   Record                         a pair or triple of ids
//   CutRecords(ends, entry, ids, out)  the records of a run of ids, in order, into out
//   DealKeyOf(record)              what chooses the record's bucket
//   OwnerOf(record), WordOf(record)    the record's owner key and successor
//   kNarrowOwners                  owner keys fit in 32 bits
//   StartLists(model, bits)        makes the order's store for 2^bits buckets
//   StoreBucket(model, b, counted) files bucket b's laid-out lists
//   kParts                         whether a bucket may be counted in parts:
//   PartKeyOf(record)                what chooses a record's part,
//   kPartsKeepFirst                  whether each entry's first record is kept, and
//   StoreParts(model, b, parts, lists, records, scratch)  files the parts of
//                                    bucket b (of `records` records), laid out in lists
#pragma once

#include <algorithm>
#include <atomic>
#include <cassert>
#include <memory>
#include <vector>

#include "common/count.h"
#include "common/deal.h"
#include "common/intern.h"
#include "common/model.h"
#include "common/stages.h"
#include "common/table.h"

// A key and the index of what it keys: scratch for sorting.
struct KeyIndex {
  std::uint32_t key;
  std::uint32_t index;
};

// A counted bucket, laid out: its owners' lists, contiguous, in `lists`;
// owner o's keyed owner_keys[o] and lying at spans[o].
struct CountedBucket {
  PodVec<Successor> lists;
  std::vector<ListSpan> spans;
  const std::vector<std::uint64_t>* owner_keys = nullptr;
  // The order's own, kept from bucket to bucket.
  std::vector<KeyIndex> scratch;
  std::vector<std::uint32_t> numbers;
  std::vector<std::uint32_t> cursor;
  std::vector<KeyIndex> spare;
};

// A part of a bucket, counted: its lists laid out in its records' memory,
// owner o's keyed owner_keys[o] and lying at spans[o]. Where the order
// keeps them, first[i] is where in the whole bucket the entry at lists[i]
// first came.
struct CountedPart {
  const Successor* lists = nullptr;
  std::vector<ListSpan> spans;
  std::vector<std::uint64_t> owner_keys;
  std::vector<std::uint32_t> first;
};

// One worker's scratch for counting buckets.
struct CountScratch {
  BucketCounts counts;
  CountedBucket counted;
};

// Counts records[0 .. n) into scratch.counts and lays them out in their own
// memory (no more than a record per entry), spans in scratch.counted;
// returns how many entries the lists hold. With `from` (where each record
// lies in its whole bucket), `first` gets, for each laid-out entry, where in
// the bucket its first record was.
template <class Order>
std::size_t CountRecords(typename Order::Record* records, std::size_t n, const HashKeys& keys, CountScratch& scratch,
                         const std::uint32_t* from = nullptr, std::vector<std::uint32_t>* first = nullptr) {
  static_assert(sizeof(typename Order::Record) >= sizeof(Successor) && alignof(typename Order::Record) >= alignof(Successor));
  BucketCounts& counts = scratch.counts;
  ResetBucketCounts(counts, n, keys);
  CountedBucket& counted = scratch.counted;
  if (from == nullptr) {
    for (std::size_t i = 0; i < n; ++i)
      EvalSuccessor(counts, Order::OwnerOf(records[i]), Order::WordOf(records[i]), Order::kNarrowOwners);
  } else {
    // An entry is new when the entries grow: its first record is this one.
    std::vector<std::uint32_t>& met = counted.numbers;
    met.clear();
    for (std::size_t i = 0; i < n; ++i) {
      EvalSuccessor(counts, Order::OwnerOf(records[i]), Order::WordOf(records[i]), Order::kNarrowOwners);
      if (counts.entries.size() > met.size()) met.push_back(from[i]);
    }
  }
  LayOutLists(counts.entries.data(), counts.entries.size(), counts.owner_keys.size(),
              reinterpret_cast<Successor*>(records), counted.spans);
  if (first != nullptr) {
    // The same places as the lay-out gave the entries: each owner's in order.
    first->resize(counts.entries.size());
    std::vector<std::uint32_t>& next = counted.cursor;
    next.resize(counted.spans.size());
    for (std::size_t o = 0; o < counted.spans.size(); ++o) next[o] = counted.spans[o].begin;
    for (std::size_t e = 0; e < counts.entries.size(); ++e) (*first)[next[counts.entries[e].owner]++] = counted.numbers[e];
  }
  counted.owner_keys = &counts.owner_keys;
  return counts.entries.size();
}

// A bucket this many times the plan's size (or the mean bucket's, when
// that is larger) or more is counted in parts by
// several workers, where the order can put parts together (kParts): one
// first word's records, a hub's, would otherwise keep one core busy while
// the others wait, in tables too large for its cache.
inline constexpr std::size_t kSplitFactor = 4;

// A hub bucket's records, reordered by part: part p is records[at[p] ..
// at[p + 1]), in the bucket's order; from[i], where the order keeps it, is
// where records[i] lay in the bucket.
template <class Record>
struct SplitBucket {
  PodVec<Record> records;
  std::vector<std::size_t> at;
  PodVec<std::uint32_t> from;
};

// Splits records into 2^bits parts by Order::PartKeyOf's hash, in one block
// of memory; frees records.
template <class Order>
SplitBucket<typename Order::Record> SplitRecords(PodVec<typename Order::Record>& records, unsigned bits,
                                                 const HashKeys& keys) {
  auto part_of = [&](const typename Order::Record& r) { return BucketOf(Order::PartKeyOf(r) * keys.slot, bits); };
  SplitBucket<typename Order::Record> out;
  out.at.assign((std::size_t{1} << bits) + 1, 0);
  for (const typename Order::Record& r : records) ++out.at[part_of(r) + 1];
  for (std::size_t p = 1; p < out.at.size(); ++p) out.at[p] += out.at[p - 1];
  std::vector<std::size_t> next(out.at.begin(), out.at.end() - 1);
  out.records.resize_for_overwrite(records.size());
  if (Order::kPartsKeepFirst) out.from.resize_for_overwrite(records.size());
  for (std::size_t i = 0; i < records.size(); ++i) {
    const std::size_t at = next[part_of(records[i])]++;
    out.records[at] = records[i];
    if (Order::kPartsKeepFirst) out.from[at] = static_cast<std::uint32_t>(i);
  }
  records.clear_and_free();
  return out;
}

template <class Order>
Model BuildChain(Corpus& corpus, const BuildPlan& plan) {
  using Record = typename Order::Record;
  Model model;
  std::vector<TokenPiece> pieces;
  {
    WordTable table;
    InitWordTable(table, plan.keys);
    pieces = InternCorpus(corpus, table, plan);
    model.words = EndInterning(table);
  }  // the table's slots and cursors end here
  MarkStage("intern");
  const ChainEnds ends{model.words.start_word, model.words.end_word};
  Partition<Record> partition = DealRecords<Order>(pieces, ends, plan);
  MarkStage("deal");
  pieces.clear();
  Order::StartLists(model, partition.bits);

  // The jobs: every bucket whole, but for the hubs' parts.
  struct Job {
    std::size_t bucket = 0, part = 0;
    Record* records = nullptr;
    std::size_t n = 0;
  };
  std::vector<SplitBucket<Record>> hubs(Order::kParts ? partition.buckets.size() : 0);
  std::vector<std::vector<CountedPart>> counted_parts(hubs.size());
  std::vector<std::size_t> split;
  std::vector<Job> jobs;
  std::size_t total = 0;
  for (const PodVec<Record>& records : partition.buckets) total += records.size();
  const std::size_t mean = total >> partition.bits;
  const std::size_t big = std::max<std::size_t>({plan.bucket_records, mean, 1}) * kSplitFactor;
  for (std::size_t b = 0; b < partition.buckets.size(); ++b) {
    PodVec<Record>& records = partition.buckets[b];
    if (Order::kParts && records.size() >= big)
      split.push_back(b);
    else
      jobs.push_back(Job{b, 0, records.data(), records.size()});
  }
  // The hubs are split at once, a hub a worker, the largest first: one
  // parallel pass for them all costs less than one for each.
  if constexpr (Order::kParts) {
    std::stable_sort(split.begin(), split.end(), [&](std::size_t x, std::size_t y) {
      return partition.buckets[x].size() > partition.buckets[y].size();
    });
    ForEachPiece(plan.threads, split.size(), [&](unsigned, std::size_t i) {
      const std::size_t b = split[i];
      unsigned bits = 0;
      while (bits < 10 && (partition.buckets[b].size() >> bits) > big / kSplitFactor) ++bits;
      hubs[b] = SplitRecords<Order>(partition.buckets[b], bits, plan.keys);
      counted_parts[b].resize(hubs[b].at.size() - 1);
    });
  }
  // Busiest first: the longest jobs start first, so that no worker is left
  // with a long one at the end. The hubs' parts go before them, a hub's
  // parts together, so that each hub is put together as soon as its last
  // part is counted and what its parts hold is not kept for long.
  std::stable_sort(jobs.begin(), jobs.end(), [](const Job& x, const Job& y) { return x.n > y.n; });
  std::vector<Job> hub_jobs;
  for (const std::size_t b : split)
    for (std::size_t p = 0; p + 1 < hubs[b].at.size(); ++p)
      hub_jobs.push_back(Job{b, p, hubs[b].records.data() + hubs[b].at[p], hubs[b].at[p + 1] - hubs[b].at[p]});
  jobs.insert(jobs.begin(), hub_jobs.begin(), hub_jobs.end());
  std::unique_ptr<std::atomic<std::size_t>[]> parts_left(new std::atomic<std::size_t>[hubs.size()]);
  for (const std::size_t b : split) parts_left[b].store(hubs[b].at.size() - 1, std::memory_order_relaxed);
  std::vector<CountScratch> scratch(plan.threads);
  ForEachPiece(plan.threads, jobs.size(), [&](unsigned worker, std::size_t i) {
    const Job& job = jobs[i];
    CountScratch& mine = scratch[worker];
    const bool whole = hubs.empty() || hubs[job.bucket].at.empty();
    CountedPart* part = whole ? nullptr : &counted_parts[job.bucket][job.part];
    const std::uint32_t* from = nullptr;
    if (!whole && Order::kPartsKeepFirst) from = hubs[job.bucket].from.data() + hubs[job.bucket].at[job.part];
    const std::size_t entries =
        CountRecords<Order>(job.records, job.n, plan.keys, mine, from, from ? &part->first : nullptr);
    if (whole) {
      mine.counted.lists = partition.buckets[job.bucket].template TakeAs<Successor>();
      mine.counted.lists.resize_for_overwrite(entries);
      Order::StoreBucket(model, job.bucket, mine.counted);
      assert(mine.counted.lists.empty() && "the order takes the bucket's lists");
      return;
    }
    part->lists = reinterpret_cast<const Successor*>(job.records);
    part->spans = mine.counted.spans;
    part->owner_keys = *mine.counted.owner_keys;
    // The worker that counts a hub's last part puts the hub together, in its
    // block's memory; the release and acquire hand it every part counted.
    if constexpr (Order::kParts) {
      if (parts_left[job.bucket].fetch_sub(1, std::memory_order_acq_rel) != 1) return;
      SplitBucket<Record>& hub = hubs[job.bucket];
      const std::size_t records = hub.records.size();
      hub.from.clear_and_free();
      PodVec<Successor> lists = hub.records.template TakeAs<Successor>();
      Order::StoreParts(model, job.bucket, counted_parts[job.bucket], lists, records, mine.counted);
      assert(lists.empty() && "the order takes the hub's lists");
    }
  });
  MarkStage("count");
  return model;
}
