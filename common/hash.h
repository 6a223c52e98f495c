// The hashes that place data: the word table's texts, the buckets that
// records are dealt into, and the count stage's tables. Every one derives
// from HashKeys, which a run draws from the system's randomness
// (DrawHashKeys). A corpus may be written by
// someone who has read this code; without the run's key it cannot choose
// texts or pairs that collide, and nothing drawn from the model depends on
// the key (every list keeps the order of the corpus).
//
// Why each holds against an attacker who knows the code but not the key:
// - Texts (the word table, probed by every token): a fast seeded hash,
//   watched by the guard below, which moves the table to SipHash-1-3, a
//   keyed pseudo-random function made for tables fed hostile input: without
//   its key no set of texts is likelier than any other to share a slot. (A
//   seed alone does not hold: texts can be built that collide for every
//   seed; the guard makes them cost a bounded number of probes.)
// - Owners (first words, pair contexts) to buckets: multiply-shift with a
//   random odd multiplier, a universal family: two distinct owners share a
//   bucket with probability at most 2 / buckets, whatever they are. A
//   bucket is never probed; its size only decides how the work is shared.
// - Ids in probed tables (the count tables): the same fast keyed
//   multiply-shift, watched by the guard.
// The guard: once a table's probes pass kProbesPerOp an operation (plus
// kProbeMargin), it moves, once, to SipHash-1-3, so its probes stay within
// a constant an operation whatever the keys. A well-spread table never
// comes near the bound (about 2 probes an operation at 70% full), so the
// fast hashes are what an honest corpus pays for.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

struct SipKey {
  std::uint64_t k0 = 0, k1 = 0;
};

struct HashKeys {
  SipKey text;                 // texts, in a table the guard has moved
  SipKey ids;                  // ids, in a table the guard has moved
  std::uint64_t bucket = 1;    // multiplier (odd): first words to buckets
  std::uint64_t slot = 1;      // multiplier (odd): a hub bucket's records to its parts
  std::uint64_t count = 1;     // multiplier (odd): keys to count-table slots
  std::uint64_t text_seed = 0x2545F4914F6CDD1Dull;  // the fast text hash's seed
};

// Fixed keys, for tests and tools that must build the same tables every
// run; the programs draw theirs.
inline constexpr HashKeys kFixedKeys{{0x0706050403020100ull, 0x0F0E0D0C0B0A0908ull},
                                     {0x1716151413121110ull, 0x1F1E1D1C1B1A1918ull},
                                     0x9E3779B97F4A7C15ull, 0xD6E8FEB86659FD93ull, 0xBF58476D1CE4E5B9ull};

// Keys from the system's randomness (getrandom, else /dev/urandom).
HashKeys DrawHashKeys();

namespace hash_detail {
inline std::uint64_t Rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }
struct SipState {
  std::uint64_t v0, v1, v2, v3;
  explicit SipState(const SipKey& key)
      : v0(0x736f6d6570736575ull ^ key.k0),
        v1(0x646f72616e646f6dull ^ key.k1),
        v2(0x6c7967656e657261ull ^ key.k0),
        v3(0x7465646279746573ull ^ key.k1) {}
  void Round() {
    v0 += v1; v1 = Rotl(v1, 13); v1 ^= v0; v0 = Rotl(v0, 32);
    v2 += v3; v3 = Rotl(v3, 16); v3 ^= v2;
    v0 += v3; v3 = Rotl(v3, 21); v3 ^= v0;
    v2 += v1; v1 = Rotl(v1, 17); v1 ^= v2; v2 = Rotl(v2, 32);
  }
  void Compress(std::uint64_t m) {  // one compression round: SipHash-1-3
    v3 ^= m;
    Round();
    v0 ^= m;
  }
  std::uint64_t Finish() {  // three finalization rounds
    v2 ^= 0xFF;
    Round();
    Round();
    Round();
    return v0 ^ v1 ^ v2 ^ v3;
  }
};
}  // namespace hash_detail

// The n <= 8 bytes at p as a little-endian word, the first byte lowest, on
// a machine of either byte order: the hashes and the texts' heads take
// bytes so, so that a text read eight bytes at a time and one read byte by
// byte give the same values everywhere.
inline std::uint64_t LoadLittle(const char* p, std::size_t n) {
  std::uint64_t v = 0;
  std::memcpy(&v, p, n);
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
  return v;
}

// The low n <= 8 bytes of v at p, the lowest first: what LoadLittle reads
// back.
inline void StoreLittle(char* p, std::size_t n, std::uint64_t v) {
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
  std::memcpy(p, &v, n);
}

// SipHash-1-3 of n bytes at p.
inline std::uint64_t SipHashBytes(const SipKey& key, const char* p, std::size_t n) {
  hash_detail::SipState s(key);
  std::size_t left = n;
  for (; left >= 8; left -= 8, p += 8) s.Compress(LoadLittle(p, 8));
  const std::uint64_t last = left > 0 ? LoadLittle(p, left) : 0;
  s.Compress(last | (std::uint64_t{n & 0xFF} << 56));
  return s.Finish();
}

// SipHash-1-3 of a text of n < 8 bytes, given them as a little-endian word.
inline std::uint64_t SipHashShort(const SipKey& key, std::uint64_t bytes, std::size_t n) {
  hash_detail::SipState s(key);
  s.Compress(bytes | (std::uint64_t{n} << 56));
  return s.Finish();
}

// SipHash-1-3 of one 64-bit value.
inline std::uint64_t SipHashWord(const SipKey& key, std::uint64_t x) {
  hash_detail::SipState s(key);
  s.Compress(x);
  s.Compress(std::uint64_t{8} << 56);
  return s.Finish();
}

// Probes an operation a guarded table may take on average, and the margin
// it may run ahead, before it moves to SipHash.
inline constexpr std::int64_t kProbesPerOp = 16;
inline constexpr std::int64_t kProbeMargin = 1024;

// Two 32-bit values as one 64-bit key: `a` in the high half.
inline std::uint64_t KeyOf(std::uint32_t a, std::uint32_t b) { return (std::uint64_t{a} << 32) | b; }

// The bucket of a hash among 2^bits: its top bits.
inline std::size_t BucketOf(std::uint64_t hash, unsigned bits) {
  return bits == 0 ? 0 : static_cast<std::size_t>(hash >> (64 - bits));
}

// How the dealing chooses an owner's bucket among 2^bits: the owner, an id
// below 2^width, times HashKeys::bucket (made odd) modulo 2^width, whose top
// bits choose it. The product is one to one on such ids, so a record needs
// only the product's other width - bits bits, beside its bucket, to name
// its owner again (Product; InverseOfOdd undoes it). A model keeps it, so
// that drawing finds the bucket a word's lists were filed in.
struct DealtBuckets {
  std::uint64_t key = 1;  // odd
  unsigned bits = 0;      // at most width
  unsigned width = 64;    // 1 to 64
  std::uint64_t Mask() const { return width == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << width) - 1; }
  std::uint64_t Product(std::uint64_t owner) const { return (owner * key) & Mask(); }
  // The product's top bits: those above 2^width shift out.
  std::size_t Of(std::uint64_t owner) const { return BucketOf((owner * key) << (64 - width), bits); }
  // The product's bits below the bucket's: the owner's place among the
  // PlacesInBucket() that its bucket may hold.
  std::size_t Within(std::uint64_t owner) const {
    return static_cast<std::size_t>(Product(owner) & ((std::uint64_t{1} << (width - bits)) - 1));
  }
  std::size_t PlacesInBucket() const { return std::size_t{1} << (width - bits); }
};

// The inverse of an odd number modulo 2^64 (Newton's iteration, which
// doubles the bits it has right each step, from the 3 that x * x = 1 gives).
inline std::uint64_t InverseOfOdd(std::uint64_t x) {
  std::uint64_t inverse = x;
  for (int i = 0; i < 5; ++i) inverse *= 2 - x * inverse;
  return inverse;
}

// The dealing for `words` word ids: width the bits they take, bits as many
// as `bits` asks, but no more than width (more buckets than owners would
// stay empty), and the key made odd.
inline DealtBuckets DealtBucketsFor(std::uint64_t key, unsigned bits, std::size_t words) {
  unsigned width = 1;
  while (width < 64 && (std::uint64_t{1} << width) < words) ++width;
  return DealtBuckets{key | 1, bits < width ? bits : width, width};
}
