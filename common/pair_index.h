// An open-addressing index from a pair of 32-bit ids (a, b) to the id of the
// record that holds the pair. A slot keeps `a` and the record id; `b` is read
// back from the record through a getter (get_b(id), with get_b.At(id) the
// record's address), so a slot costs 8 bytes while the key stays exact. The
// index never defines an order: records do.
//
// Linear probing over a power-of-two table, doubled all at once when it would
// pass 70% full.
#pragma once

#include <cstdint>

#include "common/arena.h"

struct PairSlot {
  std::uint32_t a;
  std::uint32_t id;  // record id, or kPairEmpty
};

inline constexpr std::uint32_t kPairEmpty = 0xFFFFFFFF;

struct PairIndex {
  PodVec<PairSlot> slots;  // size 0 or a power of two
  std::uint32_t shift = 64;
  std::size_t used = 0;
};

inline std::uint64_t PairHash(std::uint32_t a, std::uint32_t b) {
  std::uint64_t k = (static_cast<std::uint64_t>(a) << 32) | b;
  k ^= k >> 29;
  return k * 0x9E3779B97F4A7C15ull;
}

namespace pair_index_detail {
inline void Reset(PairIndex& index, std::size_t size, std::uint32_t bits) {
  index.slots.clear_and_free();
  index.slots.resize_zeroed(size);
  for (PairSlot& s : index.slots) s.id = kPairEmpty;
  index.shift = 64 - bits;
}
}  // namespace pair_index_detail

// The slot of (a, b): the one holding it, or the empty slot where it goes.
// A caller that fills an empty slot sets its `a` and `id` and counts it in
// `used`. Call GrowPairIndex first, so the slot stays where it was found.
template <class GetB>
PairSlot& ProbePair(PairIndex& index, std::uint32_t a, std::uint32_t b, GetB get_b) {
  const std::size_t mask = index.slots.size() - 1;
  std::size_t i = PairHash(a, b) >> index.shift;
  for (;;) {
    PairSlot& s = index.slots[i];
    if (s.id == kPairEmpty || (s.a == a && get_b(s.id) == b)) return s;
    i = (i + 1) & mask;
  }
}

inline void PrefetchPair(const PairIndex& index, std::uint32_t a, std::uint32_t b) {
  if (index.slots.empty()) return;
  __builtin_prefetch(&index.slots[PairHash(a, b) >> index.shift]);
}

// The record id in the first slot (a, b) probes when that slot holds an
// entry of a, else kPairEmpty: a hint of what a lookup will read.
inline std::uint32_t FirstPairCandidate(const PairIndex& index, std::uint32_t a, std::uint32_t b) {
  const PairSlot& s = index.slots[PairHash(a, b) >> index.shift];
  return s.a == a ? s.id : kPairEmpty;
}

// Fills the empty slot ProbePair found for (a, b) with the record id.
inline void FillPair(PairIndex& index, PairSlot& slot, std::uint32_t a, std::uint32_t id) {
  slot.a = a;
  slot.id = id;
  ++index.used;
}

// The id recorded for (a, b), or kPairEmpty.
template <class GetB>
std::uint32_t FindPair(const PairIndex& index, std::uint32_t a, std::uint32_t b, GetB get_b) {
  if (index.slots.empty()) return kPairEmpty;
  return ProbePair(const_cast<PairIndex&>(index), a, b, get_b).id;
}

// Makes room for `extra` more entries, so slots found now stay put;
// get_b(id) gives back the b of a record.
template <class GetB>
void GrowPairIndex(PairIndex& index, GetB get_b, std::size_t extra = 1) {
  if ((index.used + extra) * 10 <= index.slots.size() * 7) return;
  std::uint32_t bits = index.slots.empty() ? 10 : 65 - index.shift;
  while ((index.used + extra) * 10 > (std::size_t{1} << bits) * 7) ++bits;
  PodVec<PairSlot> old = std::move(index.slots);
  pair_index_detail::Reset(index, std::size_t{1} << bits, bits);
  const std::size_t mask = index.slots.size() - 1;
  // Records are read in slot order, that is at random: fetch them ahead.
  constexpr std::size_t kAhead = 16;
  for (std::size_t k = 0; k < old.size(); ++k) {
    if (k + kAhead < old.size() && old[k + kAhead].id != kPairEmpty)
      __builtin_prefetch(get_b.At(old[k + kAhead].id));
    const PairSlot& s = old[k];
    if (s.id == kPairEmpty) continue;
    std::size_t i = PairHash(s.a, get_b(s.id)) >> index.shift;
    while (index.slots[i].id != kPairEmpty) i = (i + 1) & mask;
    index.slots[i] = s;
  }
}

inline void FreePairIndex(PairIndex& index) {
  index.slots.clear_and_free();
  index.shift = 64;
  index.used = 0;
}
