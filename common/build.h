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
//   StartLists(model, bits, keys)  makes the order's store for 2^bits buckets
//   StoreBucket(model, b, counted) files bucket b's laid-out lists
//   kParts                         whether a bucket may be counted in parts:
//   PartKeyOf(record)                what chooses a record's part, and
//   StoreParts(model, b, parts, scratch)  files the parts of bucket b
#pragma once

#include <algorithm>
#include <cassert>
#include <vector>

#include "common/count.h"
#include "common/deal.h"
#include "common/intern.h"
#include "common/model.h"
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
  HashKeys keys;  // the build's
  // The order's own, kept from bucket to bucket.
  std::vector<KeyIndex> scratch;
  std::vector<std::uint32_t> numbers;
  std::vector<KeyIndex> spare;
};

// A part of a bucket, counted: what CountedBucket points at, kept.
struct CountedPart {
  PodVec<Successor> lists;
  std::vector<ListSpan> spans;
  std::vector<std::uint64_t> owner_keys;
};

// One worker's scratch for counting buckets.
struct CountScratch {
  BucketCounts counts;
  CountedBucket counted;
};

// Counts records and lays them out in their own memory (no more than a
// record per entry) into scratch.counted. The spare room of the records is
// given back as they are laid out, while the other workers run.
template <class Order>
void CountRecords(PodVec<typename Order::Record>& records, const HashKeys& keys, CountScratch& scratch) {
  BucketCounts& counts = scratch.counts;
  ResetBucketCounts(counts, records.size(), keys);
  for (const typename Order::Record& r : records)
    EvalSuccessor(counts, Order::OwnerOf(r), Order::WordOf(r), Order::kNarrowOwners);
  CountedBucket& counted = scratch.counted;
  counted.lists = records.template TakeAs<Successor>();
  LayOutLists(counts.entries.data(), counts.entries.size(), counts.owner_keys.size(), counted.lists, counted.spans);
  counted.owner_keys = &counts.owner_keys;
  counted.keys = keys;
}

// A bucket this many times the plan's size or more is counted in parts by
// several workers, where the order can put parts together (kParts): one
// first word's records, a hub's, would otherwise keep one core busy while
// the others wait, in tables too large for its cache.
inline constexpr std::size_t kSplitFactor = 4;

// Splits records into 2^bits parts by Order::PartKeyOf's hash, each part in
// the records' order; frees records.
template <class Order>
std::vector<PodVec<typename Order::Record>> SplitRecords(PodVec<typename Order::Record>& records, unsigned bits,
                                                         const HashKeys& keys) {
  auto part_of = [&](const typename Order::Record& r) { return BucketOf(Order::PartKeyOf(r) * keys.slot, bits); };
  std::vector<std::size_t> sizes(std::size_t{1} << bits, 0);
  for (const typename Order::Record& r : records) ++sizes[part_of(r)];
  std::vector<PodVec<typename Order::Record>> parts(sizes.size());
  for (std::size_t p = 0; p < parts.size(); ++p) parts[p].reserve(sizes[p]);
  for (const typename Order::Record& r : records) parts[part_of(r)].push_back(r);
  records.clear_and_free();
  return parts;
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
  const ChainEnds ends{model.words.start_word, model.words.end_word};
  Partition<Record> partition = DealRecords<Order>(pieces, ends, plan);
  pieces.clear();
  Order::StartLists(model, partition.bits, plan.keys);

  // The jobs: every bucket whole, but for the hubs' parts.
  struct Job {
    std::size_t bucket = 0, part = 0;
    PodVec<Record>* records = nullptr;
  };
  std::vector<std::vector<PodVec<Record>>> parts(partition.buckets.size());
  std::vector<std::vector<CountedPart>> counted_parts(partition.buckets.size());
  std::vector<std::size_t> split;
  std::vector<Job> jobs;
  const std::size_t big = std::max<std::size_t>(plan.bucket_records, 1) * kSplitFactor;
  for (std::size_t b = 0; b < partition.buckets.size(); ++b) {
    if (Order::kParts && partition.buckets[b].size() >= big)
      split.push_back(b);
    else
      jobs.push_back(Job{b, 0, &partition.buckets[b]});
  }
  // The hubs are split at once, a hub a worker, the largest first: one
  // parallel pass for them all costs less than one for each.
  if constexpr (Order::kParts) {
    std::stable_sort(split.begin(), split.end(), [&](std::size_t x, std::size_t y) {
      return partition.buckets[x].size() > partition.buckets[y].size();
    });
    ForEachPiece(plan.threads, split.size(), [&](unsigned, std::size_t i) {
      const std::size_t b = split[i];
      PodVec<Record>& records = partition.buckets[b];
      unsigned bits = 0;
      while (bits < 10 && (records.size() >> bits) > big / kSplitFactor) ++bits;
      parts[b] = SplitRecords<Order>(records, bits, plan.keys);
      counted_parts[b].resize(parts[b].size());
    });
    for (const std::size_t b : split)
      for (std::size_t p = 0; p < parts[b].size(); ++p) jobs.push_back(Job{b, p, &parts[b][p]});
  }
  // Busiest first: the longest jobs start first, so that no worker is left
  // with a long one at the end.
  std::stable_sort(jobs.begin(), jobs.end(),
                   [](const Job& x, const Job& y) { return x.records->size() > y.records->size(); });
  std::vector<CountScratch> scratch(plan.threads);
  ForEachPiece(plan.threads, jobs.size(), [&](unsigned worker, std::size_t i) {
    const Job& job = jobs[i];
    CountScratch& mine = scratch[worker];
    CountRecords<Order>(*job.records, plan.keys, mine);
    if (parts[job.bucket].empty()) {
      Order::StoreBucket(model, job.bucket, mine.counted);
      assert(mine.counted.lists.empty() && "the order takes the bucket's lists");
      return;
    }
    CountedPart& part = counted_parts[job.bucket][job.part];
    part.lists = std::move(mine.counted.lists);
    part.spans = mine.counted.spans;
    part.owner_keys = *mine.counted.owner_keys;
  });
  // The hubs' parts, put together.
  if constexpr (Order::kParts) {
    ForEachPiece(plan.threads, split.size(), [&](unsigned worker, std::size_t i) {
      scratch[worker].counted.keys = plan.keys;
      Order::StoreParts(model, split[i], counted_parts[split[i]], scratch[worker].counted);
    });
  }
  return model;
}
