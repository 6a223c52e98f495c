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
#include "common/intern.h"
#include "common/table.h"
#include "tests/test_corpus.h"

namespace {

// A run's keys other than the ones an attack was crafted for.
constexpr HashKeys kOtherKeys{{0x243F6A8885A308D3ull, 0x13198A2E03707344ull},
                              {0xA4093822299F31D0ull, 0x082EFA98EC4E6C89ull},
                              0x452821E638D01377ull, 0xBE5466CF34E90C6Dull, 0xC0AC29B7C97C50DDull};

// The slots looked at to find every text of a table: each key's distance
// from where its hash starts, plus one.
std::uint64_t Probes(const WordTable& table) {
  std::uint64_t probes = 0;
  const std::size_t n = table.slots.size();
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint64_t key = table.slots.Key(i);
    if (key == kEmptyKey) continue;
    probes += (i + n - WordSlotOf(table, static_cast<std::uint32_t>(key >> 32))) % n + 1;
  }
  return probes;
}

// A table of texts under keys; `moved`: moved to SipHash before the first.
struct Entered {
  std::uint64_t probes = 0;  // what finding every text costs at the end
  std::uint64_t entering = 0;  // what entering them cost, in the guard's units
  std::uint64_t compared = 0;  // bytes compared with other texts than the one sought
  bool moved = false;
};

Entered Enter(const std::vector<std::string>& texts, const HashKeys& keys, bool moved, bool heads = true) {
  WordTable table;
  InitWordTable(table, keys, heads);
  if (moved) {
    table.flooded.store(true);
    GrowWordIndex(table, 1, 1);
  }
  for (const std::string& t : texts) InternWord(table, t);
  const WordCursor& c = table.serial;
  return Entered{Probes(table), c.slots + c.loaded + c.compared / 8, c.compared, table.hasher.moved};
}

// Texts of 8 token bytes whose SipHash under key has its top `bits` bits 0,
// found by trying: what an attacker who knew the key would send.
std::vector<std::string> CollidingTexts(const SipKey& key, unsigned bits, std::size_t n) {
  const TextHasher hasher = MovedHasher(0, key);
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
// the hash above cannot tell apart, after a prefix of whole chunks that
// they all share.
std::vector<std::string> TopBitTexts(unsigned k, const std::string& prefix = "") {
  std::vector<std::string> out;
  for (std::uint32_t pick = 0; pick < (1u << k); ++pick) {
    std::string t = prefix;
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
  EXPECT_NE(HashText(MovedHasher(0, a.text), text), HashText(MovedHasher(0, b.text), text));
  EXPECT_NE(HashText(MovedHasher(0, a.text), "a longer text"), HashText(MovedHasher(0, b.text), "a longer text"));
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
  // A table without heads too, whose every text found is compared whole.
  for (const HashKeys& keys : {kFixedKeys, kOtherKeys})
    for (const bool heads : {true, false}) {
      const Entered e = Enter(texts, keys, false, heads);
      EXPECT_TRUE(e.moved) << heads;
      EXPECT_LT(e.probes, 4 * n) << "spread once moved";
      EXPECT_LT(e.entering, kStrainBound + n / kLookupsPerUnit + 2 + 192 / 8 + (kFreeSlots + 2) * n)
          << "the guard's bound, and one charge past it";
    }
}

// The sample that sizes the word table tells such texts apart too: taken
// for one text, they would leave the table to grow round after round.
TEST(WordTableUnderAttack, TextsOfOneFastHashAreSampledAsDistinct) {
  const std::vector<std::string> texts = TopBitTexts(12);
  std::string body;
  for (const std::string& t : texts) body += t + " ";
  Corpus corpus;
  AddBody(corpus, body);
  for (const HashKeys& keys : {kFixedKeys, kOtherKeys}) {
    const std::size_t estimate = EstimateWords(corpus, 64 << 10, keys.text);
    EXPECT_GE(estimate, texts.size() * 9 / 10);
    EXPECT_LE(estimate, texts.size());
  }
}

// Probe banking: one-byte tokens, each found in its first slot, between
// texts of one hash for every seed that share a long prefix, so that each
// slot of their run loads a Word and compares the prefix. A guard that
// counted probes against lookups let the cheap tokens pay for the dear ones.
TEST(WordTableUnderAttack, CheapTokensBankNothingForLongCollidingTexts) {
  const std::string prefix(1024, 'p');
  const std::vector<std::string> dear = TopBitTexts(10, prefix);  // 1,024 texts of 1,184 bytes
  const std::uint64_t length = dear[0].size();
  std::vector<std::string> texts;
  for (std::size_t i = 0; i < 2 * dear.size(); ++i) {
    for (int c = 0; c < 64; ++c) texts.push_back(std::string(1, static_cast<char>('a' + c % 26)));
    texts.push_back(dear[i % dear.size()]);
  }
  const std::uint64_t lookups = texts.size();
  // One charge past the bound, for the one lookup that passes it; the
  // cheap tokens earn a 64th of a unit each, no more.
  const std::uint64_t bound = kStrainBound + lookups / kLookupsPerUnit + 2 + length / 8;
  for (const HashKeys& keys : {kFixedKeys, kOtherKeys}) {
    WordTable table;
    InitWordTable(table, keys);
    for (const std::string& t : texts) InternWord(table, t);
    for (std::size_t i = 0; i < dear.size(); i += 97) ASSERT_EQ(dear[i], WordText(table.words, FindWord(table, dear[i])));
    EXPECT_TRUE(table.hasher.moved);
    const WordCursor& c = table.serial;
    EXPECT_LE(c.strain, bound);
    // In bytes compared: the bound's units are eight bytes, and a Word
    // loaded takes two.
    EXPECT_LE(c.compared, 8 * bound);
    EXPECT_GT(c.compared, 4 * kStrainBound) << "the crafting works: the bound, not the texts, ended it";
    // In slots: the one-byte tokens' own, and a few for each dear text.
    EXPECT_LE(c.slots, 2 * lookups + bound);
  }
}

// The same attack on many workers: each has its share of the bound, and
// the move ends it however the tokens fall among them; the stream is the
// corpus's.
TEST(WordTableUnderAttack, WorkersTogetherStayWithinTheBound) {
  const std::vector<std::string> dear = TopBitTexts(10, std::string(1024, 'p'));
  const std::uint64_t length = dear[0].size();
  std::string body;
  std::vector<std::string> tokens;
  for (std::size_t i = 0; i < 2 * dear.size(); ++i) {
    for (int c = 0; c < 16; ++c) tokens.push_back(std::string(1, static_cast<char>('a' + c)));
    tokens.push_back(dear[(i * 7) % dear.size()]);
  }
  for (const std::string& t : tokens) body += t + " ";
  for (const unsigned threads : {1u, 8u}) {
    Corpus corpus;
    AddBody(corpus, body);
    WordTable table;
    InitWordTable(table, kFixedKeys);
    const BuildPlan plan{threads, 16 << 10, 1 << 10};
    const std::vector<TokenPiece> pieces = InternCorpus(corpus, table, plan);
    EXPECT_TRUE(table.hasher.moved) << threads;
    EXPECT_LE(table.strain, kStrainBound + tokens.size() / kLookupsPerUnit + threads * (2 + length / 8)) << threads;
    std::size_t at = 0;
    for (const TokenPiece& piece : pieces) {
      for (const WordId id : piece.ids) {
        if (id == kBodyEnd) continue;
        ASSERT_EQ(tokens[at++], WordText(table.words, id)) << threads;
      }
    }
    EXPECT_EQ(tokens.size(), at);
  }
}

// Honest text, a large vocabulary whose words share their first seven
// bytes (the head a slot holds) by the thousand, so that a word of another
// text's 32-bit hash is settled by loading it: the guard's account stays
// far below every worker's bound, and the table never moves, under either
// key and on any number of workers.
TEST(WordTableUnderAttack, HonestTextNeverMovesTheTable) {
  std::mt19937 gen(11);
  static const char* const kStems[] = {"harbour", "quaysid", "market", "gulls"};
  std::string body;
  std::uint64_t tokens = 0;
  for (; tokens < 1000000; ++tokens) {
    const unsigned rank = gen() % 400000;
    body.append(kStems[rank % 4]).append(std::to_string(rank * 7919 % 400000)).append(tokens % 11 ? " " : "\n ");
  }
  for (const HashKeys& keys : {kFixedKeys, kOtherKeys}) {
    for (const unsigned threads : {1u, 3u, 15u})
      for (const bool heads : {true, false}) {
        Corpus corpus;
        AddBody(corpus, body);
        WordTable table;
        InitWordTable(table, keys, heads);
        BuildPlan plan = PlanBuild(body.size(), threads);
        plan.keys = keys;
        InternCorpus(corpus, table, plan);
        EXPECT_FALSE(table.hasher.moved) << threads << (heads ? "" : ", no heads");
        EXPECT_LT(table.strain * 100, tokens / kLookupsPerUnit)
            << threads << (heads ? "" : ", no heads") << ": a hundredth of what its lookups earn";
      }
  }
}

TEST(WordTableUnderAttack, TextsCraftedForASipKeyFloodThatKeyAlone) {
  // 1,500 texts sharing the top 12 bits of their SipHash under kFixedKeys:
  // the table ends with fewer than 4,096 slots, so under that key they all
  // start at its first slot, and under another they spread.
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
