// The model build, written once for both chain orders. Its stages, in
// order, each handing the next what it made:
//   1. read: the loaders (common/load.h) give the corpus;
//   2. tokenize and intern (common/intern.h): the words, and every piece
//      of the corpus as a run of word ids; the word table is then ended
//      and only its words go on;
//   3. partition (common/deal.h): each piece cut into the order's records,
//      dealt into buckets by their first word's hash, in corpus order;
//   4. count and lay out (common/count.h, common/layout.h): each bucket
//      counted alone on some worker, busiest first (a hub in parts,
//      common/split.h), and laid out as lists in its records' memory (or,
//      where the codec packs records smaller than their lists, in a room
//      the workers share, common/list_room.h, while the records' memory
//      goes back, common/release.h), which the order files into the model;
//   5. the model, whole: drawing reads it const.
//
// An order is a struct of types and plain functions:
//   Record                         a pair or triple of ids, w1 the first
//   CutRecords(ends, entry, ids, out)  the records of a run of ids, in order, into out
//   Codec, Stored                  how a bucket stores its records (common/deal.h's
//                                    WholeRecords, or one that packs them), and as what;
//                                    a record's first word chooses its bucket; the codec
//                                    says whether the lists are laid out in place
//                                    (kListsInPlace) and whether a stored record is its
//                                    own 32-bit counting key (kShortKeys, ShortKey)
//   Scratch                        what a worker keeps from bucket to bucket
//   StartLists(model, dealt)       makes the order's store for the dealing's 2^dealt.bits buckets
//   Cut, PartCut(records, b, bits, keys, words, codec)  what chooses a stored
//                                    record's part, made for bucket b's records (of
//                                    ids below `words`) to be cut in about 2^bits parts,
//                                    where the bucket is a hub (it would keep one
//                                    worker busy past its share of the stage):
//     cut(stored)                      the record's part,
//     cut.Parts()                      how many,
//     cut.Groups(), cut.GroupOf(p)     groups of parts that keep each entry's first
//                                      record, as its place among the group's
//                                      records, and part p's (or kNoGroup), and
//     cut.Grouped(records)             told each group's records once they are known,
//   kSortsRecords                  how a bucket is counted:
//     (true) sorted by the order, a hub's parts beside the other buckets:
//       SortBucket(model, b, records, codec, keys, scratch)  counts and files bucket b
//                                    whole,
//       Part                         what a counted part keeps, on the worker that
//                                    counted it,
//       SortPart(part, cut, p, records, n, b, from, codec, keys, scratch)  counts a
//                                    hub's part p and keeps it, and
//       StoreParts(model, b, parts, cut, lists, records, scratch)  files the parts of
//                                    bucket b (of `records` records), laid out in lists;
//     (false) in tables (CountRecords, which also lays the lists out), a hub alone:
//       OwnerOf(record), WordOf(record)  the record's owner key, in 32 bits, and
//                                    successor,
//       StoreBucket(model, b, counted)  files bucket b's laid-out lists, and
//       CountHub(model, b, hub, records, plan, codec, scratch)  counts and files a hub,
//                                    split (hub) from the bucket's records, which
//                                    it then gives back, on the plan's workers (each
//                                    with its scratch), before every other bucket
#pragma once

#include <algorithm>
#include <atomic>
#include <cassert>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "common/count.h"
#include "common/deal.h"
#include "common/intern.h"
#include "common/list_room.h"
#include "common/model.h"
#include "common/release.h"
#include "common/split.h"
#include "common/stages.h"
#include "common/table.h"

// A bucket counted in tables (CountRecords), laid out: its owners' lists,
// contiguous, in `lists` (a view: a block owns its memory); owner o's keyed
// owner_keys[o] and lying at spans[o]. Where the counting was told each
// record's place, first[i] is the place of the record that first brought
// the entry laid out at i.
struct CountedBucket {
  PodView<Successor> lists;
  std::vector<ListSpan> spans;
  const std::vector<std::uint64_t>* owner_keys = nullptr;
  Successor* laid = nullptr;  // where the lists were laid out
  std::vector<std::uint32_t> first;
  // The counting's own, kept from bucket to bucket: each entry's first
  // record's place in the order the entries were met, and each owner's next
  // place in the lay-out.
  std::vector<std::uint32_t> met_first;
  std::vector<std::uint32_t> next_place;
};

// One worker's scratch for counting buckets: `unpacked` holds a few
// thousand records of the bucket at hand as they were cut, where the codec
// packs them; `lists` the lists of a part laid out in the scratch.
template <class Record>
struct CountScratch {
  BucketCounts counts;
  CountedBucket counted;
  PodArray<Record> unpacked;
  PodArray<Successor> lists;
};

// Gives back what a worker's counting keeps from bucket to bucket past
// twice what the bucket at hand took (TrimBucketCounts).
template <class Record>
void TrimCountScratch(CountScratch<Record>& scratch) {
  TrimBucketCounts(scratch.counts);
  if (scratch.lists.capacity() * sizeof(Successor) > kKeptCountBytes &&
      scratch.lists.capacity() > 2 * scratch.lists.size())
    scratch.lists.shrink_to_fit();
}

// Counts bucket b's stored records[0 .. n) into scratch.counts and lays them
// out in their own memory (no more than a record per entry: where the codec
// keeps lists in place, a bucket's room, Codec::Room, holds an entry a
// record), spans in scratch.counted; returns
// how many entries the lists hold. Packed records are unpacked into the
// scratch a few thousand at a time, and counted from there; `in_scratch`
// lays the lists out in the scratch (for records smaller than an entry,
// lying side by side in parts). scratch.counted.laid is where the lists
// went; with `arena`, the lists are laid out in the room it gives. With
// `from` (each record's place among its group's records),
// scratch.counted.first gets, for each laid-out entry, the place of its
// first record.
template <class Order, class Codec>
std::size_t CountRecords(typename Codec::Stored* stored, std::size_t n, const Codec& codec, std::size_t b,
                         const HashKeys& keys, CountScratch<typename Order::Record>& scratch,
                         const std::uint32_t* from = nullptr, bool in_scratch = false, ListArena* arena = nullptr) {
  BucketCounts& counts = scratch.counts;
  // A pair the codec names in 32 bits is keyed by them, and its first word
  // numbered by its own bits of them (one of owner_slots), where its part
  // needs no first records.
  std::size_t owner_slots = 0;
  if constexpr (Codec::kShortKeys)
    if (from == nullptr) owner_slots = codec.OwnerSlots();
  const bool short_keys = owner_slots > 0;
  ResetBucketCounts(counts, n, keys, owner_slots);
  CountedBucket& counted = scratch.counted;
  std::vector<std::uint32_t>& met = counted.met_first;
  met.clear();
  // A part whose first records are kept may hold one entry's records only
  // (a phrase said over and over): a record that repeats the one before is
  // counted with no probe.
  std::uint64_t last_owner = kFreeKey;
  WordId last_word = 0;
  std::uint32_t last = 0;
  for (std::size_t at = 0; at < n; at += kCutIds) {
    const std::size_t m = std::min(kCutIds, n - at);
    const typename Order::Record* records = nullptr;
    if constexpr (Codec::kPacked) {
      scratch.unpacked.resize_for_overwrite(m);
      for (std::size_t i = 0; i < m; ++i) scratch.unpacked[i] = codec.Unpack(stored[at + i], b);
      records = scratch.unpacked.data();
    } else {
      records = stored + at;
    }
    if constexpr (Codec::kShortKeys) {
      if (short_keys) {
        constexpr std::size_t kAhead = 8;
        for (std::size_t i = 0; i < m; ++i) {
          if (i + kAhead < m) PrefetchShortPair(counts, codec.ShortKey(stored[at + i + kAhead]));
          const std::uint32_t key = codec.ShortKey(stored[at + i]);
          CountShortPair(counts, key, codec.OwnerSlot(key), Order::OwnerOf(records[i]), Order::WordOf(records[i]));
        }
        continue;
      }
    }
    if (from == nullptr) {
      // An owner keys its entries itself: an entry's slot is known from its
      // record, and is asked for kAhead records ahead.
      constexpr std::size_t kAhead = 8;
      for (std::size_t i = 0; i < m; ++i) {
        if (i + kAhead < m)
          PrefetchEntry(counts, Order::OwnerOf(records[i + kAhead]), Order::WordOf(records[i + kAhead]));
        CountSuccessor(counts, Order::OwnerOf(records[i]), Order::WordOf(records[i]));
      }
      continue;
    }
    // An entry is new when the entries grow: its first record is this one.
    for (std::size_t i = 0; i < m; ++i) {
      const std::uint64_t owner = Order::OwnerOf(records[i]);
      const WordId word = Order::WordOf(records[i]);
      if (owner == last_owner && word == last_word) {
        ++counts.entries[last].count;
        continue;
      }
      last_owner = owner;
      last_word = word;
      last = EvalSuccessor(counts, owner, word);
      if (counts.entries.size() > met.size()) met.push_back(from[at + i]);
    }
  }
  if (arena != nullptr) {
    counted.laid = arena->Take(counts.entries.size());
  } else if (in_scratch) {
    scratch.lists.resize_for_overwrite(counts.entries.size());
    counted.laid = scratch.lists.data();
  } else {
    counted.laid = reinterpret_cast<Successor*>(stored);
  }
  LayOutLists(counts.entries.data(), counts.entries.size(), counts.owner_keys.size(), counted.laid, counted.spans);
  if (from != nullptr) {
    // The same places as the lay-out gave the entries: each owner's in order.
    std::vector<std::uint32_t>& first = counted.first;
    first.resize(counts.entries.size());
    std::vector<std::uint32_t>& next = counted.next_place;
    next.resize(counted.spans.size());
    for (std::size_t o = 0; o < counted.spans.size(); ++o) next[o] = counted.spans[o].begin;
    for (std::size_t e = 0; e < counts.entries.size(); ++e) first[next[counts.entries[e].owner]++] = met[e];
  }
  counted.owner_keys = &counts.owner_keys;
  return counts.entries.size();
}

// What a hub's counted parts keep: the order's Part, where it sorts them
// (an order that counts in tables counts its hubs alone, and keeps none).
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

// Stages 3 and 4, the pieces' records stored by the order's codec, in the
// memory of `used` (emptied) where that saves fresh pages.
template <class Order>
void DealAndCount(Model& model, std::vector<TokenPiece>& pieces, const DealtBuckets& dealt, const BuildPlan& plan,
                  PodArray<char>& used) {
  using Record = typename Order::Stored;
  const typename Order::Codec codec{dealt};
  const ChainEnds ends{model.words.start_word, model.words.end_word};
  Partition<Record> partition = DealRecords<Order>(pieces, ends, plan, codec, used);
  MarkStage("deal");
  pieces.clear();
  Order::StartLists(model, dealt);

  // The jobs: every bucket whole, but for the hubs' parts.
  struct Job {
    std::size_t bucket = 0, part = 0;
    Record* records = nullptr;
    std::size_t n = 0;
  };
  std::vector<SplitBucket<Order>> hubs(partition.buckets.size());
  std::vector<std::vector<typename PartOf<Order>::Type>> counted_parts(hubs.size());
  std::vector<std::size_t> split;
  std::vector<Job> jobs;
  std::size_t total = 0;
  for (const PodView<Record>& records : partition.buckets) total += records.size();
  const std::size_t mean = total >> partition.bits;
  const std::size_t big = std::max<std::size_t>({plan.bucket_records, mean, 1}) * kSplitFactor;
  std::vector<typename Order::Scratch> scratch(plan.threads);
  // Lists laid out elsewhere: in a room the workers share, while the
  // records' memory goes back as they are counted. It holds no more
  // entries than records, and a chunk each worker may leave part used.
  constexpr bool kInPlace = Order::Codec::kListsInPlace;
  ListRoom room(kInPlace ? 0 : total * sizeof(Successor) + plan.threads * ListArena::kChunk);
  std::vector<ListArena> arenas;
  if (!kInPlace) {
    for (unsigned w = 0; w < plan.threads; ++w) arenas.emplace_back(room);
    arenas[0].Adopt(std::move(partition.spare));
  }
  std::optional<ReleaseAsCounted> released;
  if (!kInPlace) released.emplace(partition.block, partition.buckets);
  for (std::size_t b = 0; b < partition.buckets.size(); ++b) {
    PodView<Record>& records = partition.buckets[b];
    // Half a worker's share: a bucket this large, counted whole, would end
    // the stage late however early it starts. Else a bucket of a common
    // word is counted fastest whole (its table, most of it in cache, against
    // the split's copy and the put-together of its parts). A bucket sorted whole takes
    // room for as many records again, on each worker at once as the busiest
    // come first: past kMostSorted records, its parts take less.
    const bool long_job =
        records.size() * plan.threads * 2 >= total || (Order::kSortsRecords && records.size() > kMostSorted);
    if (records.size() < big || !long_job) {
      jobs.push_back(Job{b, 0, records.data(), records.size()});
    } else if constexpr (Order::kSortsRecords) {
      split.push_back(b);
    } else {
      // A hub counted in tables is counted before the other buckets, all
      // workers on it: putting its parts together on one of them, beside
      // the others' counting, took 1.3 to 1.9 times as long on the hub
      // corpora.
      SplitHubs<Order>(partition.buckets, {b}, big / kSplitFactor, plan, model.words.words.size(), codec, hubs,
                       model.blocks, true);
      Order::CountHub(model, b, hubs[b], records, plan, codec, scratch);
      hubs[b] = SplitBucket<Order>{};
      if (released) released->Counted(b);
    }
  }
  // The hubs are split on all the workers, the largest first.
  if constexpr (Order::kSortsRecords) {
    std::stable_sort(split.begin(), split.end(), [&](std::size_t x, std::size_t y) {
      return partition.buckets[x].size() > partition.buckets[y].size();
    });
    SplitHubs<Order>(partition.buckets, split, big / kSplitFactor, plan, model.words.words.size(), codec, hubs,
                     model.blocks);
    for (const std::size_t b : split) {
      counted_parts[b].resize(hubs[b].at.size() - 1);
      if (released) released->Counted(b);
    }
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
  ForEachPiece(plan.threads, jobs.size(), [&](unsigned worker, std::size_t i) {
    const Job& job = jobs[i];
    auto& mine = scratch[worker];
    if constexpr (Order::kSortsRecords) {
      // An order that counts by sorting files a whole bucket itself, and
      // keeps a part as it counts it.
      if (hubs[job.bucket].at.empty())
        return Order::SortBucket(model, job.bucket, partition.buckets[job.bucket], codec, plan.keys, mine);
      SplitBucket<Order>& hub = hubs[job.bucket];
      const std::uint32_t* const from =
          hub.cut.GroupOf(job.part) != kNoGroup ? hub.from.data() + hub.at[job.part] : nullptr;
      Order::SortPart(counted_parts[job.bucket][job.part], hub.cut, job.part, job.records, job.n, job.bucket, from,
                      codec, plan.keys, mine);
      // The worker that counts a hub's last part puts the hub together, in
      // its block's memory; the release and acquire hand it every part
      // counted.
      if (parts_left[job.bucket].fetch_sub(1, std::memory_order_acq_rel) != 1) return;
      const std::size_t records = hub.records.size();
      GiveBack(hub.from);
      PodView<Successor> lists = hub.records.template room_as<Successor>();
      Order::StoreParts(model, job.bucket, counted_parts[job.bucket], hub.cut, lists, records, mine);
      assert(lists.empty() && "the order takes the hub's lists");
    } else {
      // Every job a whole bucket: the hubs were counted alone.
      ListArena* const arena = kInPlace ? nullptr : &arenas[worker];
      const std::size_t entries =
          CountRecords<Order>(job.records, job.n, codec, job.bucket, plan.keys, mine, nullptr, false, arena);
      if constexpr (kInPlace) {
        mine.counted.lists = partition.buckets[job.bucket].template room_as<Successor>();
        mine.counted.lists.resize_for_overwrite(entries);
      } else {
        mine.counted.lists = PodView<Successor>(mine.counted.laid, entries, entries);
        released->Counted(job.bucket);
      }
      Order::StoreBucket(model, job.bucket, mine.counted);
      // The busiest buckets come first: what their counts took goes back,
      // rather than stand beside the lists of all the buckets after them.
      if (!kInPlace) TrimCountScratch(mine);
    }
  });
  if constexpr (kInPlace) {
    model.blocks.push_back(std::move(partition.block));
  } else {
    model.blocks.push_back(std::move(room.block()));
    for (ListArena& arena : arenas) arena.MoveBlocks(model.blocks);
  }
  MarkStage("count");
}

// The whole build: interning, then count(model, pieces, dealt, tokens), which
// chooses how the buckets store their records (the codec: records packed in
// as few bytes as the corpus's word ids allow, or whole) and calls
// DealAndCount with the order that stores them so, and the corpus's
// emptied bytes, whose memory the dealing takes for its records.
template <class Count>
Model BuildChain(Corpus& corpus, const BuildPlan& plan, Count count) {
  Model model;
  std::vector<TokenPiece> pieces;
  {
    WordTable table;
    InitWordTable(table, plan.keys);
    pieces = InternCorpus(corpus, table, plan);
    model.words = EndInterning(table);
  }  // the table's slots and cursors end here
  MarkStage("intern");
  std::uint64_t tokens = 0;
  for (const TokenPiece& piece : pieces) tokens += piece.ids.size();
  const DealtBuckets dealt =
      DealtBucketsFor(plan.keys.bucket, BucketBits(tokens, plan.bucket_records), model.words.words.size());
  count(model, pieces, dealt, tokens);
  return model;
}
