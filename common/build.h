// The model build, written once for both chain orders. Its stages, in
// order, each handing the next what it made:
//   1. read: the loaders (common/load.h) give the corpus;
//   2. tokenize and intern (common/intern.h): the words, and every piece
//      of the corpus as a run of word ids; the word table is then ended
//      and only its words go on;
//   3. partition (common/deal.h): each piece cut into the order's records,
//      dealt into buckets by their owner's hash, in corpus order;
//   4. count and lay out (common/count.h, common/layout.h): each bucket
//      counted alone on some worker, busiest first, and laid out as lists
//      in its records' memory, which the order files into the model;
//   5. the model, whole: drawing reads it const.
//
// An order is a struct of types and plain functions:
//   Record                         a pair or triple of ids
//   CutRecords(ends, entry, ids, out)  the records of a run of ids, in order, into out
//   OwnerOf(record), WordOf(record)    the record's owner key and successor
//   kNarrowOwners                  owner keys fit in 32 bits
//   StartLists(model, bits, keys)  makes the order's store for 2^bits buckets
//   StoreBucket(model, b, counted) files bucket b's laid-out lists
#pragma once

#include <cassert>
#include <vector>

#include "common/count.h"
#include "common/deal.h"
#include "common/intern.h"
#include "common/model.h"
#include "common/stages.h"
#include "common/table.h"

// A counted bucket, laid out: its owners' lists, contiguous, in `lists`;
// owner o's keyed owner_keys[o] and lying at spans[o].
struct CountedBucket {
  PodVec<Successor> lists;
  std::vector<ListSpan> spans;
  const std::vector<std::uint64_t>* owner_keys = nullptr;
};

// One worker's scratch for counting buckets.
struct CountScratch {
  BucketCounts counts;
  CountedBucket counted;
};

// Counts bucket b's records and lays them out in their own memory (no more
// than a record per entry), then hands them to the order. The spare room
// of the records is given back here, while the other workers run.
template <class Order>
void CountBucket(Model& model, std::size_t b, PodVec<typename Order::Record>& records, const HashKeys& keys,
                 CountScratch& scratch) {
  BucketCounts& counts = scratch.counts;
  ResetBucketCounts(counts, records.size(), keys);
  for (const typename Order::Record& r : records)
    EvalSuccessor(counts, Order::OwnerOf(r), Order::WordOf(r), Order::kNarrowOwners);
  CountedBucket& counted = scratch.counted;
  counted.lists = records.template TakeAs<Successor>();
  LayOutLists(counts.entries.data(), counts.entries.size(), counts.owner_keys.size(), counted.lists, counted.spans);
  counted.owner_keys = &counts.owner_keys;
  Order::StoreBucket(model, b, counted);
  assert(counted.lists.empty() && "the order takes the bucket's lists");
}

template <class Order>
Model BuildChain(Corpus& corpus, const BuildPlan& plan) {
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
  Partition<typename Order::Record> partition = DealRecords<Order>(pieces, ends, plan);
  MarkStage("deal");
  pieces.clear();
  Order::StartLists(model, partition.bits, plan.keys);
  std::vector<CountScratch> scratch(plan.threads);
  const std::vector<std::size_t> order = BusiestFirst(partition);
  ForEachPiece(plan.threads, order.size(), [&](unsigned worker, std::size_t i) {
    CountBucket<Order>(model, order[i], partition.buckets[order[i]], plan.keys, scratch[worker]);
  });
  MarkStage("count");
  return model;
}
