// The hashes that place the model's pair records: the count stage deals a
// record into a bucket by the hash of its owner (a first word, or a pair
// context), and drawing finds a pair context in its bucket by the same hash.
#pragma once

#include <cstddef>
#include <cstdint>

// Two 32-bit values as one 64-bit key: `a` in the high half.
inline std::uint64_t KeyOf(std::uint32_t a, std::uint32_t b) { return (std::uint64_t{a} << 32) | b; }

// A 64-bit mix of a key: bucket and slot positions come from its bits.
inline std::uint64_t OwnerHash(std::uint64_t key) {
  key ^= key >> 29;
  key *= 0x9E3779B97F4A7C15ull;
  return key ^ (key >> 32);
}

// The bucket of a hash among 2^bits: its top bits.
inline std::size_t BucketOf(std::uint64_t hash, unsigned bits) {
  return bits == 0 ? 0 : static_cast<std::size_t>(hash >> (64 - bits));
}

// The slot a hash starts probing at in an index of `size` slots: the hash's
// low half scaled to the size (its top bits chose the bucket).
inline std::size_t SlotOf(std::uint64_t hash, std::size_t size) {
  return static_cast<std::size_t>(((hash & 0xFFFFFFFFu) * size) >> 32);
}
