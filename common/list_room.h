// Room for the lists that a count stage lays out away from their records
// (where the codec packs records smaller than their lists, so that the
// records' memory can go back as the buckets are counted): ListRoom, one
// block the workers share, and ListArena, each worker's way into it.
//
// Ownership: the room owns its block, and an arena owns every block it
// makes past the room (or adopts); the lists laid out in them are seen
// through views (PodView), which the model files. The count stage hands
// every block to the model (ListRoom::block, ListArena::MoveBlocks), which
// keeps it as long as the lists.
//
// What stays true: a byte is handed out once, by one Take, and never
// moves; the room is taken from its front, lock-free, so the lists come in
// few pages, as they fill. Only its own worker calls an arena.
#pragma once

#include <atomic>
#include <cstddef>
#include <vector>

#include "common/arena.h"
#include "common/lists.h"

// Room for lists laid out elsewhere than their records (not
// Codec::kListsInPlace), which all the workers share: one block in large
// pages, taken from its front as the buckets are counted, so that the
// lists come in few pages, as they fill. The model keeps the block.
class ListRoom {
 public:
  explicit ListRoom(std::size_t bytes) : block_(NewBlock(bytes)) {}
  // `bytes` from the front, or nullptr where they no longer fit.
  char* Take(std::size_t bytes) {
    std::size_t at = next_.load(std::memory_order_relaxed);
    do {
      if (bytes > block_.size() - at) return nullptr;
    } while (!next_.compare_exchange_weak(at, at + bytes, std::memory_order_relaxed));
    return block_.data() + at;
  }
  PodArray<char>& block() { return block_; }

 private:
  PodArray<char> block_;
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
  void Adopt(PodArray<char>&& memory) {
    const std::size_t size = memory.capacity();
    if (size == 0) return;
    at_ = blocks_.emplace_back(ReuseAsBlock(std::move(memory), size)).data();
    left_ = size;
  }
  // Hands the blocks to `into`.
  void MoveBlocks(std::vector<PodArray<char>>& into) {
    for (PodArray<char>& block : blocks_) into.push_back(std::move(block));
    blocks_.clear();
    at_ = nullptr;
    left_ = 0;
  }

 private:
  static constexpr std::size_t kSmallList = std::size_t{8} << 10;
  char* Place(std::size_t bytes) {
    if (char* const place = room_->Take(bytes)) return place;
    return blocks_.emplace_back(ReuseAsBlock(PodArray<char>{}, bytes)).data();
  }
  ListRoom* room_;
  std::vector<PodArray<char>> blocks_;
  char* at_ = nullptr;
  std::size_t left_ = 0;
};
