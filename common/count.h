// The count stage's shared half: the token stream cut into records (pairs
// or triples of ids) and the records dealt into buckets by a hash, so that
// each bucket can be counted alone, in a table that fits a core's cache.
//
// Order is what makes the result exact: a bucket holds its records in
// corpus order (piece by piece, each piece in its own order), so counting a
// bucket from its start meets every key first where the corpus does, and
// every list comes out in order of first occurrence, for any number of
// workers.
#pragma once

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <vector>

#include "common/intern.h"
#include "common/threads.h"

// Where the token stream stands at a piece's start: the last two words of
// the body it is in (w2 the last) and how many tokens of that body came
// before, at most 2.
struct ChainState {
  WordId w1 = kNone;
  WordId w2 = kNone;
  unsigned n = 0;
};

// The state after ids, from the state before them.
inline ChainState AdvanceState(ChainState state, const PodVec<WordId>& ids) {
  // Only the tail matters: back to the last body end, two tokens at most.
  WordId last[2] = {kNone, kNone};
  unsigned seen = 0;
  bool body_end = false;
  for (std::size_t i = ids.size(); i-- > 0 && seen < 2;) {
    if (ids[i] == kBodyEnd) {
      body_end = true;
      break;
    }
    last[seen++] = ids[i];
  }
  if (body_end || seen == 2) {  // the state before ids no longer matters
    ChainState fresh;
    fresh.n = seen;
    fresh.w2 = seen >= 1 ? last[0] : kNone;
    fresh.w1 = seen >= 2 ? last[1] : kNone;
    return fresh;
  }
  for (unsigned k = seen; k-- > 0;) {
    state.w1 = state.w2;
    state.w2 = last[k];
    state.n = state.n < 2 ? state.n + 1 : 2;
  }
  return state;
}

// The state at each piece's start.
inline std::vector<ChainState> EntryStates(const std::vector<TokenPiece>& pieces) {
  std::vector<ChainState> states(pieces.size());
  ChainState state;
  for (std::size_t p = 0; p < pieces.size(); ++p) {
    states[p] = state;
    state = AdvanceState(state, pieces[p].ids);
  }
  return states;
}

// Records dealt into 2^bits buckets, each in corpus order.
template <class Record>
struct Partition {
  unsigned bits = 0;
  std::vector<PodVec<Record>> buckets;
};

inline unsigned BucketBits(std::uint64_t records, std::size_t per_bucket) {
  unsigned bits = 0;
  while (bits < 16 && (records >> bits) > per_bucket) ++bits;
  return bits;
}

inline std::size_t BucketOf(std::uint64_t hash, unsigned bits) {
  return bits == 0 ? 0 : static_cast<std::size_t>(hash >> (64 - bits));
}

// Cuts every piece into records and deals them into buckets; frees the
// pieces' ids once all are dealt. cut(state, ids, emit) calls emit(record, hash)
// for each record of a piece, in order, hash choosing the bucket; it runs
// twice per piece (once to count, once to place), so it must give the same
// records both times.
template <class Record, class Cut>
Partition<Record> PartitionRecords(std::vector<TokenPiece>& pieces, const BuildPlan& plan, Cut cut) {
  const std::vector<ChainState> entry = EntryStates(pieces);
  std::uint64_t tokens = 0;
  for (const TokenPiece& piece : pieces) tokens += piece.ids.size();
  Partition<Record> out;
  out.bits = BucketBits(tokens, plan.bucket_records);
  const std::size_t nb = std::size_t{1} << out.bits;
  // counts[p * nb + b]: records of piece p in bucket b; then where they go.
  std::vector<std::uint64_t> counts(pieces.size() * nb, 0);
  ForEachPiece(plan.threads, pieces.size(), [&](unsigned, std::size_t p) {
    std::uint64_t* mine = &counts[p * nb];
    cut(entry[p], pieces[p].ids, [&](const Record&, std::uint64_t hash) { ++mine[BucketOf(hash, out.bits)]; });
  });
  out.buckets.resize(nb);
  for (std::size_t b = 0; b < nb; ++b) {
    std::uint64_t at = 0;
    for (std::size_t p = 0; p < pieces.size(); ++p) {
      const std::uint64_t n = counts[p * nb + b];
      counts[p * nb + b] = at;
      at += n;
    }
    out.buckets[b].resize_for_overwrite(at);
  }
  ForEachPiece(plan.threads, pieces.size(), [&](unsigned, std::size_t p) {
    std::uint64_t* next = &counts[p * nb];
    cut(entry[p], pieces[p].ids, [&](const Record& record, std::uint64_t hash) {
      const std::size_t b = BucketOf(hash, out.bits);
      out.buckets[b][next[b]++] = record;
    });
  });
  // Freed here, with the workers at rest: giving memory back to the system
  // while they run makes every core flush its address cache.
  for (TokenPiece& piece : pieces) piece.ids.clear_and_free();
  return out;
}

// The buckets' indexes, busiest first: the longest jobs start first, so
// that no worker is left with a long one at the end.
template <class Record>
std::vector<std::size_t> BusiestFirst(const Partition<Record>& partition) {
  std::vector<std::size_t> order(partition.buckets.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return partition.buckets[a].size() > partition.buckets[b].size();
  });
  return order;
}

// Counts every bucket on the plan's workers, busiest first:
// count(worker, b, records) for each bucket b. A worker's scratch tables
// are its own: index them by `worker`.
template <class Record, class Count>
void CountBuckets(Partition<Record>& partition, const BuildPlan& plan, Count count) {
  const std::vector<std::size_t> order = BusiestFirst(partition);
  ForEachPiece(plan.threads, order.size(), [&](unsigned worker, std::size_t i) {
    count(worker, order[i], partition.buckets[order[i]]);
  });
}

// A 64-bit mix of two ids: bucket and slot positions come from its bits.
inline std::uint64_t PairHash(std::uint32_t a, std::uint32_t b) {
  std::uint64_t k = (static_cast<std::uint64_t>(a) << 32) | b;
  k ^= k >> 29;
  k *= 0x9E3779B97F4A7C15ull;
  return k ^ (k >> 32);
}

// A counting table private to one worker: 64-bit keys to 32-bit values,
// open addressing with linear probing, doubled when 70% full. Sized for one
// bucket, it stays in the worker's cache.
struct CountSlot {
  std::uint64_t key;  // kFreeKey: free
  std::uint32_t value;
};
inline constexpr std::uint64_t kFreeKey = ~std::uint64_t{0};

struct CountTable {
  PodVec<CountSlot> slots;
  std::size_t used = 0;
  unsigned bits = 0;
};

// The most keys a counting table is first sized for: a bucket of the usual
// size fits, and one that holds a frequent word's many repeats does not
// take room for keys it will not have.
inline constexpr std::size_t kCountTableStart = std::size_t{1} << 15;

// Empties the table, sized for about `expected` keys.
void ResetCountTable(CountTable& table, std::size_t expected);

// The slot of key: the one holding it, or the free one where it goes. A
// caller that fills a free slot sets key and value, then calls CountAdded.
// Its slots are chosen by a mix of its own: within one bucket every key
// shares the bits that chose the bucket.
inline CountSlot& ProbeCount(CountTable& table, std::uint64_t key) {
  std::uint64_t h = key * 0xD6E8FEB86659FD93ull;
  h ^= h >> 32;
  h *= 0xD6E8FEB86659FD93ull;
  const std::size_t mask = table.slots.size() - 1;
  for (std::size_t i = h >> (64 - table.bits);; i = (i + 1) & mask) {
    CountSlot& s = table.slots[i];
    if (s.key == key || s.key == kFreeKey) return s;
  }
}

// Counts a filled slot; grows the table when it passes 70% (slots found
// before move).
void CountAdded(CountTable& table);

inline std::uint64_t KeyOf(std::uint32_t a, std::uint32_t b) { return (std::uint64_t{a} << 32) | b; }
