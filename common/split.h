// Hub splitting: a bucket far larger than the rest (one first word's
// records, a hub's) cut into parts that several workers count at once, and
// the rules that choose which buckets are split.
//
// Ownership: the buckets are views into the partition's block, which owns
// them; SplitHubs copies a batch of hubs' records, by part, into a block of
// its own that it hands to the caller (who keeps it as long as the lists
// made in it), and a SplitBucket's records and first places are views into
// that block. The buckets split give their pages back, unless kept.
//
// What stays true: each part holds its records in the bucket's order, so
// counting the parts and putting them together in part order meets every
// key where the bucket does; a group's records know their place among the
// group's, in the bucket's order (SplitBucket::from).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "common/arena.h"
#include "common/intern.h"
#include "common/threads.h"

// A bucket this many times the plan's size (or the mean bucket's, when
// that is larger) or more is counted in parts by
// several workers: one first word's records, a hub's, would otherwise keep one core busy while
// the others wait, in tables too large for its cache.
inline constexpr std::size_t kSplitFactor = 4;

// A hub bucket's records, reordered by part: part p is records[at[p] ..
// at[p + 1]), in the bucket's order; from[i], where records[i]'s part is in
// a group, is its place among the group's records, in the bucket's order.
template <class Order>
struct SplitBucket {
  PodView<typename Order::Stored> records;
  std::vector<std::size_t> at;
  PodView<std::uint32_t> from;
  typename Order::Cut cut;
};

inline constexpr std::size_t kNoGroup = ~std::size_t{0};

// The most records a bucket of an order that sorts them is counted whole
// in (8 MiB of room a worker, where records take 8 bytes).
inline constexpr std::size_t kMostSorted = std::size_t{1} << 20;

// A copy of a chunk's counters for the worker that counts with them, and a
// cache line to spare after them: the chunks' own lie side by side, a few
// bytes each, and workers bumping counters in one line would take it from
// each other's cores at every record.
inline std::vector<std::size_t> WorkerCounters(const std::vector<std::size_t>& counters) {
  std::vector<std::size_t> copy(counters.size() + 64 / sizeof(std::size_t));
  std::copy(counters.begin(), counters.end(), copy.begin());
  return copy;
}

// A chunk of a hub's records, which one worker cuts into parts.
struct HubChunk {
  std::size_t hub, begin, end;    // hub_of[hub]'s records [begin, end)
  std::vector<std::size_t> next;  // per part: its records in the chunk, then where the chunk's go
  std::vector<std::size_t> rank;  // per group: the place among its records of the chunk's next
};

// A batch of hubs being split: hub_of[first .. last), in chunks.
template <class Order>
struct HubBatch {
  std::vector<PodView<typename Order::Stored>>& buckets;
  const std::vector<std::size_t>& hub_of;
  std::vector<SplitBucket<Order>>& hubs;
  std::size_t first = 0, last = 0;
  std::vector<HubChunk> chunks;
  SplitBucket<Order>& Hub(const HubChunk& chunk) { return hubs[hub_of[chunk.hub]]; }
  const PodView<typename Order::Stored>& Records(const HubChunk& chunk) { return buckets[hub_of[chunk.hub]]; }
};

// The batch's hubs in chunks of a quarter of a worker's share of the
// batch's records, or more.
template <class Order>
void ChunkBatch(HubBatch<Order>& batch, unsigned threads) {
  std::size_t records = 0;
  for (std::size_t i = batch.first; i < batch.last; ++i) records += batch.buckets[batch.hub_of[i]].size();
  const std::size_t chunk_records = std::max<std::size_t>(records / (std::size_t{4} * threads), 1 << 12);
  for (std::size_t i = batch.first; i < batch.last; ++i) {
    const std::size_t n = batch.buckets[batch.hub_of[i]].size();
    const std::size_t many = (n + chunk_records - 1) / chunk_records;
    const typename Order::Cut& cut = batch.hubs[batch.hub_of[i]].cut;
    for (std::size_t c = 0; c < many; ++c)
      batch.chunks.push_back(HubChunk{i, n * c / many, n * (c + 1) / many, std::vector<std::size_t>(cut.Parts(), 0),
                                      std::vector<std::size_t>(cut.Groups(), 0)});
  }
}

// Each hub's parts placed, in part order, each chunk's share of a part
// after the chunks' before it (chunk.next), each chunk's first place in
// each group (chunk.rank), from the chunks' counts of their parts; the
// cut is told each group's records.
template <class Order>
void PlaceParts(HubBatch<Order>& batch) {
  std::vector<HubChunk>& chunks = batch.chunks;
  for (std::size_t k = 0; k < chunks.size();) {
    SplitBucket<Order>& hub = batch.Hub(chunks[k]);
    const std::size_t parts = chunks[k].next.size();
    std::size_t end = k;
    while (end < chunks.size() && chunks[end].hub == chunks[k].hub) ++end;
    std::vector<std::size_t> in_group(hub.cut.Groups(), 0);
    for (std::size_t c = k; c < end; ++c) {
      for (std::size_t g = 0; g < in_group.size(); ++g) chunks[c].rank[g] = in_group[g];
      for (std::size_t p = 0; p < parts; ++p)
        if (const std::size_t g = hub.cut.GroupOf(p); g != kNoGroup) in_group[g] += chunks[c].next[p];
    }
    hub.cut.Grouped(in_group);
    hub.at.resize(parts + 1);
    std::size_t at = 0;
    for (std::size_t p = 0; p < parts; ++p) {
      hub.at[p] = at;
      for (std::size_t c = k; c < end; ++c) at += std::exchange(chunks[c].next[p], at);
    }
    hub.at[parts] = at;
    k = end;
  }
}

// One block for the batch's parts, which goes to `blocks`: each hub's
// records, in room for the codec's lists, then their places in their
// groups where the cut has groups.
template <class Order>
void RoomForParts(HubBatch<Order>& batch, std::vector<PodArray<char>>& blocks) {
  using Record = typename Order::Stored;
  std::size_t bytes = 0;
  for (std::size_t i = batch.first; i < batch.last; ++i) {
    const std::size_t n = batch.buckets[batch.hub_of[i]].size();
    bytes += RoomInBlock(Order::Codec::Room(n)) +
             (batch.hubs[batch.hub_of[i]].cut.Groups() > 0 ? RoomInBlock(n * sizeof(std::uint32_t)) : 0);
  }
  PodArray<char>& block = blocks.emplace_back(NewBlock(bytes));
  char* place = block.data();
  for (std::size_t i = batch.first; i < batch.last; ++i) {
    SplitBucket<Order>& hub = batch.hubs[batch.hub_of[i]];
    const std::size_t n = batch.buckets[batch.hub_of[i]].size();
    const std::size_t room = RoomInBlock(Order::Codec::Room(n));
    hub.records = PodView<Record>(reinterpret_cast<Record*>(place), n, room / sizeof(Record));
    place += room;
    if (hub.cut.Groups() == 0) continue;
    hub.from = PodView<std::uint32_t>(reinterpret_cast<std::uint32_t*>(place), n, n);
    place += RoomInBlock(n * sizeof(std::uint32_t));
  }
}

// Splits the hub buckets buckets[hub_of[i]] (of ids below `words`, stored by
// the codec) into parts of about part_records records each (at most 2^10),
// hubs[hub_of[i]] by the order's PartCut; gives the buckets' pages back,
// unless keep_buckets (for an order that reads them again). The parts of a
// batch of hubs lie in one block, which goes to `blocks`: the hubs' lists
// are made where their records were.
// A hub's records are cut in chunks shared out among the workers: each
// counts its chunk's records per part, and then writes them where the
// chunks before it leave off, so that each part keeps the bucket's order.
template <class Order>
void SplitHubs(std::vector<PodView<typename Order::Stored>>& buckets, const std::vector<std::size_t>& hub_of,
               std::size_t part_records, const BuildPlan& plan, std::size_t words, const typename Order::Codec& codec,
               std::vector<SplitBucket<Order>>& hubs, std::vector<PodArray<char>>& blocks, bool keep_buckets = false) {
  using Record = typename Order::Stored;
  // Hubs go in batches of about a sixteenth of their records (or one hub):
  // a batch's records stand twice, in their bucket and in their parts,
  // until the batch is split.
  std::size_t all = 0;
  for (const std::size_t b : hub_of) all += buckets[b].size();
  // Every hub's cut first, all hubs at once: a batch may hold one hub, whose
  // cut (a sample of its records) would keep the other workers waiting.
  ForEachPiece(plan.threads, hub_of.size(), [&](unsigned, std::size_t i) {
    const PodView<Record>& records = buckets[hub_of[i]];
    unsigned bits = 0;
    while (bits < 10 && (records.size() >> bits) > part_records) ++bits;
    hubs[hub_of[i]].cut = Order::PartCut(records, hub_of[i], bits, plan.keys, words, codec);
  });
  for (std::size_t first = 0, last = 0; first < hub_of.size(); first = last) {
    std::size_t in_batch = 0;
    for (last = first; last < hub_of.size(); ++last) {
      const std::size_t n = buckets[hub_of[last]].size();
      if (last > first && in_batch + n > all / 16) break;
      in_batch += n;
    }
    HubBatch<Order> batch{buckets, hub_of, hubs, first, last, {}};
    ChunkBatch(batch, plan.threads);
    ForEachPiece(plan.threads, batch.chunks.size(), [&](unsigned, std::size_t k) {
      HubChunk& chunk = batch.chunks[k];
      const PodView<Record>& records = batch.Records(chunk);
      const typename Order::Cut& part_of = batch.Hub(chunk).cut;
      std::vector<std::size_t> next = WorkerCounters(chunk.next);
      for (std::size_t i = chunk.begin; i < chunk.end; ++i) ++next[part_of(records[i])];
      std::copy_n(next.begin(), chunk.next.size(), chunk.next.begin());
    });
    PlaceParts(batch);
    RoomForParts(batch, blocks);
    ForEachPiece(plan.threads, batch.chunks.size(), [&](unsigned, std::size_t k) {
      HubChunk& chunk = batch.chunks[k];
      const PodView<Record>& records = batch.Records(chunk);
      SplitBucket<Order>& hub = batch.Hub(chunk);
      const typename Order::Cut& part_of = hub.cut;
      const bool keep = !hub.from.empty();
      std::vector<std::size_t> next = WorkerCounters(chunk.next), rank = WorkerCounters(chunk.rank);
      for (std::size_t i = chunk.begin; i < chunk.end; ++i) {
        const std::size_t p = part_of(records[i]), at = next[p]++;
        hub.records[at] = records[i];
        if (!keep) continue;
        if (const std::size_t g = part_of.GroupOf(p); g != kNoGroup)
          hub.from[at] = static_cast<std::uint32_t>(rank[g]++);
      }
    });
    if (!keep_buckets)
      for (std::size_t i = first; i < last; ++i) GiveBack(buckets[hub_of[i]]);
  }
}
