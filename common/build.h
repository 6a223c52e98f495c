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
//      in its records' memory (or, where the codec packs records smaller
//      than their lists, in a room the workers share, while the records'
//      memory goes back), which the order files into the model;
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
//                                    it then frees, on the plan's workers (each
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
#include "common/model.h"
#include "common/stages.h"
#include "common/table.h"

// A bucket counted in tables (CountRecords), laid out: its owners' lists,
// contiguous, in `lists`; owner o's keyed owner_keys[o] and lying at
// spans[o]. Where the counting was told each record's place, first[i] is
// the place of the record that first brought the entry laid out at i.
struct CountedBucket {
  PodVec<Successor> lists;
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

// Room for lists laid out elsewhere than their records (not
// Codec::kListsInPlace), which all the workers share: one block in large
// pages, taken from its front as the buckets are counted, so that the
// lists come in few pages, as they fill. The model keeps the block.
class ListRoom {
 public:
  explicit ListRoom(std::size_t bytes) : block_(bytes) {}
  // `bytes` from the front, or nullptr where they no longer fit.
  char* Take(std::size_t bytes) {
    std::size_t at = next_.load(std::memory_order_relaxed);
    do {
      if (bytes > block_.size() - at) return nullptr;
    } while (!next_.compare_exchange_weak(at, at + bytes, std::memory_order_relaxed));
    return block_.data() + at;
  }
  Block& block() { return block_; }

 private:
  Block block_;
  std::atomic<std::size_t> next_{0};
};

// One worker's lists, laid out in the shared room: a bucket's lists of a
// few entries in a chunk of the worker's own (so that taking room is not a
// race for every small bucket, and no chunk is left with more than a small
// list's room unused), larger ones straight from the room. Past the room,
// or first in memory adopted, the worker keeps blocks of its own, which
// the model keeps.
class ListArena {
 public:
  static constexpr std::size_t kChunk = std::size_t{256} << 10;
  explicit ListArena(ListRoom& room) : room_(&room) {}
  // Room for n entries, which the caller lays out.
  Successor* Take(std::size_t n) {
    const std::size_t bytes = n * sizeof(Successor);
    if (bytes > left_) {
      if (bytes > kSmallList) return reinterpret_cast<Successor*>(Place(bytes));
      at_ = Place(kChunk);
      left_ = kChunk;
    }
    Successor* const out = reinterpret_cast<Successor*>(at_);
    at_ += bytes;
    left_ -= bytes;
    return out;
  }
  // Takes `memory` (emptied) as its first room: pages already made.
  void Adopt(PodVec<char>&& memory) {
    const std::size_t size = memory.capacity();
    if (size == 0) return;
    at_ = blocks_.emplace_back(std::move(memory), size).data();
    left_ = size;
  }
  // Hands the blocks to `into`.
  void MoveBlocks(std::vector<Block>& into) {
    for (Block& block : blocks_) into.push_back(std::move(block));
    blocks_.clear();
    at_ = nullptr;
    left_ = 0;
  }

 private:
  static constexpr std::size_t kSmallList = std::size_t{8} << 10;
  char* Place(std::size_t bytes) {
    if (char* const place = room_->Take(bytes)) return place;
    PodVec<char> memory;
    memory.resize_for_overwrite(bytes);
    return blocks_.emplace_back(std::move(memory), bytes).data();
  }
  ListRoom* room_;
  std::vector<Block> blocks_;
  char* at_ = nullptr;
  std::size_t left_ = 0;
};

// One worker's scratch for counting buckets: `unpacked` holds a few
// thousand records of the bucket at hand as they were cut, where the codec
// packs them; `lists` the lists of a part laid out in the scratch.
template <class Record>
struct CountScratch {
  BucketCounts counts;
  CountedBucket counted;
  PodVec<Record> unpacked;
  PodVec<Successor> lists;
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

// Gives a records block back to the system a chunk at a time, each chunk
// once every bucket that lies in it is counted (Counted, once a bucket,
// from any worker): the buckets lie in the block in the order they are
// counted, so that it shrinks as the lists grow, and the records and the
// lists made of them never stand whole side by side.
class ReleaseAsCounted {
 public:
  template <class Stored>
  ReleaseAsCounted(const Block& block, const std::vector<PodVec<Stored>>& buckets)
      : base_(block.data()), size_(block.size()), range_(buckets.size()) {
    const std::size_t chunks = (size_ + kChunkBytes - 1) / kChunkBytes;
    pending_.reset(new std::atomic<std::uint32_t>[chunks]);
    for (std::size_t c = 0; c < chunks; ++c) pending_[c].store(0, std::memory_order_relaxed);
    for (std::size_t b = 0; b < buckets.size(); ++b) {
      if (buckets[b].empty()) continue;
      const auto* begin = reinterpret_cast<const char*>(buckets[b].data());
      range_[b] = Range{static_cast<std::size_t>(begin - base_), buckets[b].size() * sizeof(Stored)};
      for (std::size_t c = First(b); c <= Last(b); ++c) pending_[c].fetch_add(1, std::memory_order_relaxed);
    }
  }
  // Bucket b's records are not read again.
  void Counted(std::size_t b) {
    if (range_[b].bytes == 0) return;
    for (std::size_t c = First(b); c <= Last(b); ++c)
      if (pending_[c].fetch_sub(1, std::memory_order_acq_rel) == 1)
        GiveBackPages(base_ + c * kChunkBytes, std::min(kChunkBytes, size_ - c * kChunkBytes));
  }

 private:
  // A chunk is large enough that its going back, which the system
  // announces to every core the process runs on, costs little beside the
  // records it held.
  static constexpr std::size_t kChunkBytes = std::size_t{1} << 20;
  struct Range {
    std::size_t begin = 0, bytes = 0;
  };
  std::size_t First(std::size_t b) const { return range_[b].begin / kChunkBytes; }
  std::size_t Last(std::size_t b) const { return (range_[b].begin + range_[b].bytes - 1) / kChunkBytes; }
  char* base_;
  std::size_t size_;
  std::vector<Range> range_;
  std::unique_ptr<std::atomic<std::uint32_t>[]> pending_;
};

// A bucket this many times the plan's size (or the mean bucket's, when
// that is larger) or more is counted in parts by
// several workers: one
// first word's records, a hub's, would otherwise keep one core busy while
// the others wait, in tables too large for its cache.
inline constexpr std::size_t kSplitFactor = 4;

// A hub bucket's records, reordered by part: part p is records[at[p] ..
// at[p + 1]), in the bucket's order; from[i], where records[i]'s part is in
// a group, is its place among the group's records, in the bucket's order.
template <class Order>
struct SplitBucket {
  PodVec<typename Order::Stored> records;
  std::vector<std::size_t> at;
  PodVec<std::uint32_t> from;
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

// Splits the hub buckets buckets[hub_of[i]] (of ids below `words`, stored by
// the codec) into parts of about part_records records each (at most 2^10),
// hubs[hub_of[i]] by the order's PartCut; frees the buckets, unless keep_buckets (for an
// order that reads them again). The parts of a batch of hubs lie in one
// block, lent to them, which goes to `blocks`: the hubs' lists are made
// where their records were.
// A hub's records are cut in chunks shared out among the workers: each
// counts its chunk's records per part, and then writes them where the
// chunks before it leave off, so that each part keeps the bucket's order.
template <class Order>
void SplitHubs(std::vector<PodVec<typename Order::Stored>>& buckets, const std::vector<std::size_t>& hub_of,
               std::size_t part_records, const BuildPlan& plan, std::size_t words, const typename Order::Codec& codec,
               std::vector<SplitBucket<Order>>& hubs, std::vector<Block>& blocks, bool keep_buckets = false) {
  using Record = typename Order::Stored;
  struct Chunk {
    std::size_t hub, begin, end;
    std::vector<std::size_t> next;  // per part: its records in the chunk, then where the chunk's go
    std::vector<std::size_t> rank;  // per group: the place among its records of the chunk's next
  };
  // Hubs go in batches of about a sixteenth of their records (or one hub):
  // a batch's records stand twice, in their bucket and in their parts,
  // until the batch is split.
  std::size_t all = 0;
  for (const std::size_t b : hub_of) all += buckets[b].size();
  // Every hub's cut first, all hubs at once: a batch may hold one hub, whose
  // cut (a sample of its records) would keep the other workers waiting.
  ForEachPiece(plan.threads, hub_of.size(), [&](unsigned, std::size_t i) {
    const PodVec<Record>& records = buckets[hub_of[i]];
    unsigned bits = 0;
    while (bits < 10 && (records.size() >> bits) > part_records) ++bits;
    hubs[hub_of[i]].cut = Order::PartCut(records, hub_of[i], bits, plan.keys, words, codec);
  });
  for (std::size_t first = 0, last = 0; first < hub_of.size(); first = last) {
    std::size_t batch = 0;
    for (last = first; last < hub_of.size(); ++last) {
      const std::size_t n = buckets[hub_of[last]].size();
      if (last > first && batch + n > all / 16) break;
      batch += n;
    }
    // Chunks of a quarter of a worker's share of the batch, or more.
    const std::size_t chunk_records = std::max<std::size_t>(batch / (std::size_t{4} * plan.threads), 1 << 12);
    std::vector<Chunk> chunks;
    for (std::size_t i = first; i < last; ++i) {
      const std::size_t n = buckets[hub_of[i]].size();
      const std::size_t many = (n + chunk_records - 1) / chunk_records;
      for (std::size_t c = 0; c < many; ++c)
        chunks.push_back(Chunk{i, n * c / many, n * (c + 1) / many,
                               std::vector<std::size_t>(hubs[hub_of[i]].cut.Parts(), 0),
                               std::vector<std::size_t>(hubs[hub_of[i]].cut.Groups(), 0)});
    }
    ForEachPiece(plan.threads, chunks.size(), [&](unsigned, std::size_t k) {
      Chunk& chunk = chunks[k];
      const PodVec<Record>& records = buckets[hub_of[chunk.hub]];
      const typename Order::Cut& part_of = hubs[hub_of[chunk.hub]].cut;
      std::vector<std::size_t> next = WorkerCounters(chunk.next);
      for (std::size_t i = chunk.begin; i < chunk.end; ++i) ++next[part_of(records[i])];
      std::copy_n(next.begin(), chunk.next.size(), chunk.next.begin());
    });
    for (std::size_t k = 0; k < chunks.size();) {
      SplitBucket<Order>& hub = hubs[hub_of[chunks[k].hub]];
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
    std::size_t bytes = 0;
    for (std::size_t i = first; i < last; ++i) {
      const std::size_t n = buckets[hub_of[i]].size();
      bytes += RoomInBlock(Order::Codec::Room(n)) +
               (hubs[hub_of[i]].cut.Groups() > 0 ? RoomInBlock(n * sizeof(std::uint32_t)) : 0);
    }
    Block& block = blocks.emplace_back(bytes);
    char* place = block.data();
    for (std::size_t i = first; i < last; ++i) {
      SplitBucket<Order>& hub = hubs[hub_of[i]];
      const std::size_t n = buckets[hub_of[i]].size();
      const std::size_t room = RoomInBlock(Order::Codec::Room(n));
      hub.records = PodVec<Record>::Lend(reinterpret_cast<Record*>(place), room / sizeof(Record));
      hub.records.resize_for_overwrite(n);
      place += room;
      if (hub.cut.Groups() == 0) continue;
      hub.from = PodVec<std::uint32_t>::Lend(reinterpret_cast<std::uint32_t*>(place), n);
      place += RoomInBlock(n * sizeof(std::uint32_t));
    }
    ForEachPiece(plan.threads, chunks.size(), [&](unsigned, std::size_t k) {
      Chunk& chunk = chunks[k];
      const PodVec<Record>& records = buckets[hub_of[chunk.hub]];
      SplitBucket<Order>& hub = hubs[hub_of[chunk.hub]];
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
      for (std::size_t i = first; i < last; ++i) buckets[hub_of[i]].clear_and_free();
  }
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
                  PodVec<char>& used) {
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
  for (const PodVec<Record>& records : partition.buckets) total += records.size();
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
    PodVec<Record>& records = partition.buckets[b];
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
      hub.from.clear_and_free();
      PodVec<Successor> lists = hub.records.template TakeAs<Successor>();
      Order::StoreParts(model, job.bucket, counted_parts[job.bucket], hub.cut, lists, records, mine);
      assert(lists.empty() && "the order takes the hub's lists");
    } else {
      // Every job a whole bucket: the hubs were counted alone.
      ListArena* const arena = kInPlace ? nullptr : &arenas[worker];
      const std::size_t entries =
          CountRecords<Order>(job.records, job.n, codec, job.bucket, plan.keys, mine, nullptr, false, arena);
      if constexpr (kInPlace) {
        mine.counted.lists = partition.buckets[job.bucket].template TakeAs<Successor>();
        mine.counted.lists.resize_for_overwrite(entries);
      } else {
        mine.counted.lists = PodVec<Successor>::Lend(mine.counted.laid, entries);
        released->Counted(job.bucket);
      }
      Order::StoreBucket(model, job.bucket, mine.counted);
      assert(mine.counted.lists.empty() && "the order takes the bucket's lists");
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
