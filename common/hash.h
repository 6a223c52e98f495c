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
//   watched by the word table's guard below, which moves the table to
//   SipHash-1-3, a keyed pseudo-random function made for tables fed hostile
//   input: without its key no set of texts is likelier than any other to
//   share a slot. (A seed alone does not hold: texts can be built that share
//   one hash for every seed, and share a long common prefix too.)
// - Owners (first words, pair contexts) to buckets: multiply-shift with a
//   random odd multiplier, a universal family: two distinct owners share a
//   bucket with probability at most 2 / buckets, whatever they are. A
//   bucket is never probed; its size only decides how the work is shared.
// - Ids in probed tables (the count tables): the same fast keyed
//   multiply-shift, watched by a probe budget: once a table's probes pass
//   kProbesPerOp an operation (plus kProbeMargin), it moves, once, to
//   SipHash-1-3. A probe there compares one 64-bit key, so probes are its
//   work.
//
// The word table's guard counts work, not probes, in units an attacker
// cannot make dearer: a slot looked at, a Word loaded, eight bytes of text
// compared. An honest lookup of a text of L bytes looks at a few slots and
// compares the text once with its own Word: work in proportion to the L
// bytes that hashing it read. Beyond that a lookup works in two ways only:
// a run of more than kFreeSlots slots, or another text of the same 32-bit
// hash (a miss), settled by its head (the first seven bytes and the
// length), or by loading its Word and comparing up to L bytes. A miss is
// the signal of a flood: of a table of n words an honest lookup meets one
// about once in 2^32 / n, and one whose head matches too almost never; a run
// of more than kFreeSlots slots in a table at most 70% full comes of misses
// alone, unless the key is known (honest tables of millions of words show
// one in tens of millions of lookups). Each lookup charges, the moment it
// does the work, to its worker's own `strain`:
//   - every slot past kFreeSlots: 1;
//   - every miss its head settles but the first: 1 (an honest lookup meets
//     two with odds of about (n / 2^32)^2 / 2);
//   - every miss that loads a Word: 2, plus 1 for each eight bytes compared.
// A worker's bound is its share of kStrainBound (kStrainBound / workers)
// plus one unit for every kLookupsPerUnit lookups it has begun. A cheap
// lookup so earns a 64th of a unit and no more: less than the slot it
// looks at, so that a flood spread thin among cheap tokens can add no more
// than that to each lookup, and a huge honest table, whose misses come more
// often as it fills the 32-bit hash (one in some forty lookups at a hundred
// million words, nearly all settled free by their heads), stays far below
// it. A lookup that charges
// nothing has looked at kFreeSlots slots at most, met one miss at most, and
// compared its text with its own Word alone. The charge that takes a
// worker's strain past its bound floods the table: that lookup stops (its
// text is not entered), the workers stop at their next batch or charge, and
// between rounds the table moves, once, to SipHash. So the work beyond
// honest lookups', before the move and over all workers together, is at
// most kStrainBound plus a unit for each kLookupsPerUnit lookups plus one
// charge for each worker, at most 2 + L / 8 units for its text of L bytes,
// which its own hash read whole: 2^16 units (some 32,000 Words loaded, a
// few milliseconds were every one a cache miss), whatever the texts, the
// corpus's size or the number of workers, and a 64th of a unit a lookup.
// The account is each worker's own: a flood's charges on one shared counter
// would pass its cache line from core to core at every charge. After the
// move the key, and the tabulation tables drawn from it for texts under
// eight bytes (common/table.h), leave an attacker nothing to choose. An
// honest corpus adds a unit in a hundred thousand lookups at most (the
// benchmark's, of up to 100 MB and 4 million words, 0 to 14 units in all on
// 1 or 15 workers), and never moves: the move costs a SipHash of every
// word, and drawing is the same either way.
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

// Probes an operation a count table may take on average, and the margin
// it may run ahead, before it moves to SipHash.
inline constexpr std::int64_t kProbesPerOp = 16;
inline constexpr std::int64_t kProbeMargin = 1024;

// The word table's guard (above): the slots a lookup looks at free, the
// strain all workers together may charge before the table moves, and the
// lookups that raise a worker's bound by one unit.
inline constexpr std::size_t kFreeSlots = 128;
inline constexpr std::uint64_t kStrainBound = std::uint64_t{1} << 16;
inline constexpr std::uint64_t kLookupsPerUnit = 64;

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

// The places a hub's tables give its owners, one to one: an owner's place
// in its bucket (DealtBuckets::Within) or, where the ids are fewer than
// those places, the id itself. A windowed build deals 32-bit ids whatever
// the corpus holds, so a bucket's places may far outnumber the corpus's
// words, and a table by place would be mostly never touched.
struct HubPlaces {
  DealtBuckets dealt;
  std::size_t words = 0;
  bool ById() const { return words < dealt.PlacesInBucket(); }
  std::size_t Count() const { return ById() ? words : dealt.PlacesInBucket(); }
  std::size_t Of(std::uint64_t owner) const { return ById() ? static_cast<std::size_t>(owner) : dealt.Within(owner); }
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
