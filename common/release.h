// Gives the memory of dealt records back to the system as their buckets
// are counted, for a count stage that lays the lists out elsewhere: the
// records and the lists made of them then never stand whole side by side.
//
// Ownership: the partition's block owns the records' memory, and stays
// alive longer than this (the buckets are views into it); this borrows the
// block and frees nothing, it only gives pages back, which then read as
// zero bytes.
//
// What stays true: a chunk of the block goes back once, after the last of
// the buckets that lie in it is counted, and never while one of them may
// still be read; each bucket is Counted once, from any worker.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "common/arena.h"

// Gives a records block back to the system a chunk at a time, each chunk
// once every bucket that lies in it is counted (Counted, once a bucket,
// from any worker): the buckets lie in the block in the order they are
// counted, so that it shrinks as the lists grow, and the records and the
// lists made of them never stand whole side by side.
class ReleaseAsCounted {
 public:
  template <class Stored>
  ReleaseAsCounted(PodArray<char>& block, const std::vector<PodView<Stored>>& buckets)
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
