// Hostile input against the hashes that place data: sets crafted to
// collide, as an attacker who knew a key (or the code alone) would make
// them, never cost more probes than a bound proportional to their size,
// unless the run's key is the one they were crafted for.
#include "common/hash.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "common/count.h"
#include "common/deal.h"
#include "common/table.h"

namespace {

// A run's keys other than the ones an attack was crafted for.
constexpr HashKeys kOtherKeys{{0x243F6A8885A308D3ull, 0x13198A2E03707344ull},
                              {0xA4093822299F31D0ull, 0x082EFA98EC4E6C89ull},
                              0x452821E638D01377ull, 0xBE5466CF34E90C6Dull, 0xC0AC29B7C97C50DDull};

// The slots looked at to find every text of a table: each key's distance
// from where its hash starts, plus one.
std::uint64_t Probes(const WordTable& table) {
  std::uint64_t probes = 0;
  const std::size_t mask = table.slots.size() - 1;
  for (std::size_t i = 0; i < table.slots.size(); ++i) {
    const std::uint64_t key = table.slots[i].key;
    if (key == kEmptyKey) continue;
    probes += ((i - WordSlotOf(table, static_cast<std::uint32_t>(key >> 32))) & mask) + 1;
  }
  return probes;
}

// A table of texts under keys; `moved`: moved to SipHash before the first.
struct Entered {
  std::uint64_t probes = 0;  // what finding every text costs at the end
  std::uint64_t entering = 0;  // what entering them cost
  bool moved = false;
};

Entered Enter(const std::vector<std::string>& texts, const HashKeys& keys, bool moved) {
  WordTable table;
  InitWordTable(table, keys);
  if (moved) {
    table.flooded.store(true);
    GrowWordIndex(table, 1, 1);
  }
  for (const std::string& t : texts) InternWord(table, t);
  return Entered{Probes(table), table.serial.probes, table.hasher.moved};
}

// Texts of 8 token bytes whose SipHash under key has its top `bits` bits 0,
// found by trying: what an attacker who knew the key would send.
std::vector<std::string> CollidingTexts(const SipKey& key, unsigned bits, std::size_t n) {
  const TextHasher hasher{0, key, true};
  std::vector<std::string> out;
  std::mt19937_64 gen(5);
  while (out.size() < n) {
    std::string t(8, 'a');
    for (char& c : t) c = static_cast<char>('!' + gen() % 90);
    if (HashText(hasher, t) >> (32 - bits) == 0) out.push_back(t);
  }
  return out;
}

// A seeded multiply-xorshift hash over 8-byte chunks, the kind a seed
// cannot save: flipping a chunk's top bit reaches the next chunk as the
// same difference whatever the state, and the next chunk cancels it.
std::uint64_t SeededChunkHash(std::uint64_t seed, const std::string& text) {
  constexpr std::uint64_t kMul = 0x9E3779B97F4A7C15ull;
  std::uint64_t h = seed ^ (text.size() * kMul);
  for (std::size_t i = 0; i + 8 <= text.size(); i += 8) {
    std::uint64_t chunk;
    std::memcpy(&chunk, text.data() + i, 8);
    h = (h ^ chunk) * kMul;
    h ^= h >> 32;
  }
  return h;
}

// 2^k texts of k blocks of two chunks, each block in one of two forms that
// the hash above cannot tell apart.
std::vector<std::string> TopBitTexts(unsigned k) {
  std::vector<std::string> out;
  for (std::uint32_t pick = 0; pick < (1u << k); ++pick) {
    std::string t;
    for (unsigned b = 0; b < k; ++b) {
      std::uint64_t c1 = 0x6867666564636261ull + b, c2 = 0x706F6E6D6C6B6A69ull;
      if (pick >> b & 1) {
        c1 ^= std::uint64_t{1} << 63;
        c2 ^= (std::uint64_t{1} << 63) | (std::uint64_t{1} << 31);
      }
      char bytes[16];
      std::memcpy(bytes, &c1, 8);
      std::memcpy(bytes + 8, &c2, 8);
      t.append(bytes, 16);
    }
    out.push_back(t);
  }
  return out;
}

// The multiplicative inverse of an odd number, modulo 2^64.
std::uint64_t Inverse(std::uint64_t odd) {
  std::uint64_t x = odd;
  for (int i = 0; i < 6; ++i) x *= 2 - odd * x;
  return x;
}

}  // namespace

TEST(HashKeys, EveryRunDrawsItsOwn) {
  const HashKeys a = DrawHashKeys(), b = DrawHashKeys();
  EXPECT_NE(a.text.k0, b.text.k0);
  EXPECT_NE(a.ids.k1, b.ids.k1);
  EXPECT_NE(a.bucket, b.bucket);
  EXPECT_NE(a.text_seed, b.text_seed);
  for (const HashKeys& k : {a, b}) EXPECT_EQ(1u, k.bucket & k.slot & k.count & 1) << "multipliers are odd";
  const std::string text = "a text";
  EXPECT_NE(HashText(TextHasher{a.text_seed, a.text, false}, text), HashText(TextHasher{b.text_seed, b.text, false}, text));
  EXPECT_NE(HashText(TextHasher{0, a.text, true}, text), HashText(TextHasher{0, b.text, true}, text));
}

TEST(WordTableUnderAttack, TextsThatDefeatASeededHashMoveTheTableToSipHash) {
  const std::vector<std::string> texts = TopBitTexts(12);  // 4,096 texts of 192 bytes
  // They are what they claim: one hash value for every seed.
  for (std::uint64_t seed : {1ull, 0xDEADBEEFull, 0x123456789ABCDEFull}) {
    std::set<std::uint64_t> hashes;
    for (const std::string& t : texts) hashes.insert(SeededChunkHash(seed, t));
    ASSERT_EQ(1u, hashes.size()) << seed;
    std::set<std::uint32_t> table_hashes;
    for (const std::string& t : texts) table_hashes.insert(HashText(TextHasher{seed, {}, false}, t));
    ASSERT_EQ(1u, table_hashes.size()) << "the table's fast hash is of that kind: " << seed;
  }
  const std::uint64_t n = texts.size();
  for (const HashKeys& keys : {kFixedKeys, kOtherKeys}) {
    const Entered e = Enter(texts, keys, false);
    EXPECT_TRUE(e.moved);
    EXPECT_LT(e.probes, 4 * n) << "spread once moved";
    EXPECT_LT(e.entering, (kProbesPerOp + 2) * n + kProbeMargin + n) << "the guard's bound, and one run past it";
  }
}

TEST(WordTableUnderAttack, TextsCraftedForASipKeyFloodThatKeyAlone) {
  // 1,500 texts sharing the top 12 bits of their SipHash under kFixedKeys:
  // the table ends with 4,096 slots, so under that key they pile into one
  // run, and under another they spread.
  const std::vector<std::string> texts = CollidingTexts(kFixedKeys.text, 12, 1500);
  const std::uint64_t n = texts.size();
  EXPECT_GT(Enter(texts, kFixedKeys, true).probes, 100 * n) << "the crafting works against the key it was made for";
  EXPECT_LT(Enter(texts, kOtherKeys, true).probes, 4 * n) << "another key spreads them";
  const Entered fast = Enter(texts, kFixedKeys, false);
  EXPECT_FALSE(fast.moved) << "the fast hash never saw them collide";
  EXPECT_LT(fast.probes, 4 * n);
}

TEST(CountTableUnderAttack, KeysCraftedForItsMultiplierMoveItToSipHash) {
  // Keys whose fast hash is 0, 1, 2, ..: all start at slot 0 under the
  // known multiplier.
  HashKeys known = kFixedKeys;
  const std::uint64_t inverse = Inverse(known.count);
  std::vector<std::uint64_t> keys;
  for (std::uint64_t i = 0; i < 50000; ++i) keys.push_back(i * inverse);
  const std::int64_t n = static_cast<std::int64_t>(keys.size());
  for (const bool crafted_for_it : {true, false}) {
    const HashKeys keys_of_run = crafted_for_it ? known : kOtherKeys;
    CountTable table;
    ResetCountTable(table, 1000, keys_of_run);
    bool added = false;
    for (std::uint64_t k = 0; k < keys.size(); ++k) {
      ASSERT_EQ(k, FindOrAddKey(table, keys[k], static_cast<std::uint32_t>(k), added));
      ASSERT_TRUE(added);
    }
    for (std::uint64_t k = 0; k < keys.size(); k += 7) ASSERT_EQ(k, FindOrAddKey(table, keys[k], 0, added));
    EXPECT_EQ(crafted_for_it, table.moved);
    // Within the guard's bound, growth and the move included.
    EXPECT_LT(static_cast<std::int64_t>(table.probes), (kProbesPerOp + 8) * n + kProbeMargin) << crafted_for_it;
    if (!crafted_for_it) {
      EXPECT_LT(static_cast<std::int64_t>(table.probes), 8 * n);
    }
  }
}

TEST(ShortPairKeys, KeepFirstOccurrenceAndCountTheKeyOfAllOnesBesideTheTable) {
  // A pair packed in 32 bits may be all ones, the table's free key.
  constexpr std::uint32_t kAllOnes = 0xFFFFFFFF;
  BucketCounts counts;
  for (int bucket = 0; bucket < 2; ++bucket) {
    ResetBucketCounts(counts, 8, kFixedKeys, 4);
    const struct {
      std::uint32_t key;
      std::uint64_t owner;
      WordId word;
    } pairs[] = {{5, 40, 1}, {kAllOnes, 41, 2}, {5, 40, 1}, {kAllOnes, 41, 2}, {9, 40, 3}, {kAllOnes, 41, 2}};
    for (const auto& p : pairs)
      CountShortSuccessor(counts, p.key, static_cast<std::uint32_t>(p.owner - 40), p.owner, p.word);
    ASSERT_EQ(3u, counts.entries.size()) << "bucket " << bucket;
    const std::uint32_t want[3][3] = {{0, 1, 2}, {1, 2, 3}, {0, 3, 1}};  // owner number, word, count
    for (int e = 0; e < 3; ++e) {
      EXPECT_EQ(want[e][0], counts.entries[e].owner) << e;
      EXPECT_EQ(want[e][1], counts.entries[e].word) << e;
      EXPECT_EQ(want[e][2], counts.entries[e].count) << e;
    }
    EXPECT_EQ((std::vector<std::uint64_t>{40, 41}), counts.owner_keys);
  }
}

TEST(DealtBuckets, APackedFirstWordNamesItsWordAgainAtEveryWidth) {
  // For ids below 2^width, the bits a packed record keeps and its bucket
  // give the id back, and that bucket is the one the dealing chose: at the
  // widths' edges (one bucket per possible word, a single bucket, 32 bits)
  // and for keys of every kind, an even one made odd.
  std::mt19937_64 gen(5);
  for (unsigned width = 1; width <= 32; ++width) {
    for (const unsigned bits : {0u, 1u, width / 2, width, 14u}) {
      const std::uint64_t key = width % 3 == 0 ? gen() & ~std::uint64_t{1} : gen();
      const DealtBuckets dealt = DealtBucketsFor(key, bits, std::size_t{1} << width);
      ASSERT_EQ(width, dealt.width);
      ASSERT_EQ(std::min(bits, width), dealt.bits);
      const PackedFirstWord packed(dealt);
      const std::uint64_t ids = std::uint64_t{1} << width;
      std::vector<std::uint64_t> probe = {0, 1, ids - 1, ids / 2};
      for (int i = 0; i < 200; ++i) probe.push_back(gen() % ids);
      for (const std::uint64_t id : probe) {
        std::uint64_t low = ~std::uint64_t{0};
        const std::size_t b = packed.Keep(static_cast<WordId>(id), low);
        ASSERT_EQ(dealt.Of(id), b) << "width " << width << ", bits " << bits << ", id " << id;
        ASSERT_LT(b, std::size_t{1} << dealt.bits);
        ASSERT_LT(low, std::uint64_t{1} << (dealt.width - dealt.bits));
        ASSERT_EQ(id, packed.FirstWord(b, low)) << "width " << width << ", bits " << bits;
      }
    }
  }
  // All 2^12 ids of a 12-bit width fill 2^6 buckets exactly evenly: the
  // product is one to one on them.
  const DealtBuckets dealt = DealtBucketsFor(gen(), 6, 4096);
  std::vector<unsigned> in(64, 0);
  for (std::uint64_t id = 0; id < 4096; ++id) ++in[dealt.Of(id)];
  for (const unsigned n : in) ASSERT_EQ(64u, n);
}

// The hashes and the texts' heads read bytes as a little-endian word on a
// machine of either byte order, so that a text's hash read eight bytes at a
// time equals the one read byte by byte, and its head the one TextHead builds.
TEST(LoadLittle, TheFirstByteIsTheLowestOnEveryMachine) {
  const struct {
    const char* bytes;
    std::size_t n;
    std::uint64_t want;
  } cases[] = {
      {"\x01", 1, 0x01},
      {"\x01\x02", 2, 0x0201},
      {"\xff\x00\x80", 3, 0x8000ff},
      {"\x01\x02\x03\x04\x05\x06\x07", 7, 0x07060504030201},
      {"\x01\x02\x03\x04\x05\x06\x07\x08", 8, 0x0807060504030201},
  };
  for (const auto& c : cases) EXPECT_EQ(c.want, LoadLittle(c.bytes, c.n)) << "bytes " << c.n;
}
