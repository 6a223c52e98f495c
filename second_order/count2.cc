// The second-order chain's build: the pair that opens a body, then every
// run of three consecutive tokens, the last with the end word, counted per
// pair context in order of first occurrence and laid out for drawing. No
// pair or triple spans two bodies.
#include <algorithm>
#include <cassert>
#include <cstring>
#include <utility>
#include <variant>

#include "common/chain.h"
#include "common/windows.h"
#include "common/variant.h"
#include "second_order/count2.h"
#include "second_order/pairs.h"

const char kProgramName[] = "gabblor2";
const char kNoTextReason[] = "the input files hold no SPACE-ended word";

namespace {

// Triples packed in 64 bits, for a corpus whose ids take `width` bits with
// 3 x width - bits <= 64 (2^bits buckets): from the top, what
// PackedFirstWord keeps of the first word, the second word, the third.
// Unpacked by the bucket, they are the triple again. A diverse 3 GB corpus
// has 24 million words; 8 bytes a triple hold up to 2^26 in 16,384 buckets.
struct PackedTrios : PackedFirstWord {
  using Record = Trio;
  using Stored = std::uint64_t;
  static constexpr bool kListsInPlace = true;
  using PackedFirstWord::PackedFirstWord;
  static bool Fits(const DealtBuckets& d) { return 3 * d.width <= 64 + d.bits; }
  // A bucket's lists, list starts and contexts take up to about 1.1 times
  // its records' 8 bytes on a diverse corpus (fewer on a repetitive one):
  // the room of an eighth more keeps them where the records were, rather
  // than moved to memory of their own.
  static std::size_t Room(std::size_t n) { return (n + n / 8) * sizeof(Stored); }
  std::size_t BucketOf(const Trio& t) const { return dealt.Of(t.w1); }
  std::size_t Deal(const Trio& t, Stored& out) const {
    std::uint64_t low = 0;
    const std::size_t b = Keep(t.w1, low);
    out = (low << (2 * dealt.width)) | (std::uint64_t{t.w2} << dealt.width) | t.w3;
    return b;
  }
  Trio Unpack(Stored s, std::size_t b) const {
    return Trio{FirstWord(b, s >> (2 * dealt.width)), static_cast<WordId>((s >> dealt.width) & mask),
                static_cast<WordId>(s & mask)};
  }
  // The record's pair context as a sort key of ContextBits() bits: the
  // first word's bits above the second word.
  std::uint64_t ContextOf(Stored s) const { return s >> dealt.width; }
  unsigned ContextBits() const { return 2 * dealt.width - dealt.bits; }
};

// Triples as they were cut, 12 bytes each, where packed ones would not fit;
// their context's sort key is the pair itself.
struct WholeTrios : WholeRecords<Trio> {
  WholeTrios() = default;
  explicit WholeTrios(const DealtBuckets& d) : WholeRecords<Trio>{d} {}
  static std::uint64_t ContextOf(const Trio& t) { return KeyOf(t.w1, t.w2); }
  static unsigned ContextBits() { return 64; }
};

// Whether a context whose list has `entries` entries counting `count`, the
// first of them `word`, holds that word itself: one third word, said once.
bool HeldInContext(std::uint32_t entries, std::uint32_t count, WordId word) {
  return entries == 1 && count == 1 && word < kOnceThird;
}

// The Successors that n contexts take in a bucket's store.
std::size_t RoomOfContexts(std::size_t n) { return RoomFor(n * sizeof(NWord)); }

// Writes the starts of a bucket's kept lists, and `thirds`, the end of the
// last, into its store after the lists; returns where its contexts go.
NWord* PlaceStarts(PodView<Successor>& store, std::uint32_t thirds, const std::vector<std::uint32_t>& starts) {
  auto* at = reinterpret_cast<std::uint32_t*>(store.data() + thirds);
  if (!starts.empty()) std::memcpy(at, starts.data(), starts.size() * sizeof(std::uint32_t));
  at[starts.size()] = thirds;
  return reinterpret_cast<NWord*>(store.data() + thirds + RoomOfStarts(starts.size()));
}

// Files bucket b's store: its first `thirds` Successors the thirds lists,
// then the starts of its `lists` lists, then its `contexts` NWords.
void FileBucket(SecondOrder& pairs, std::size_t b, PodView<Successor>& store, std::uint32_t thirds, std::size_t lists,
                std::size_t contexts) {
  store.shrink_to_fit();
  ContextBucket& bucket = pairs.buckets[b];
  bucket.store = store;
  bucket.thirds = thirds;
  bucket.lists = static_cast<std::uint32_t>(lists);
  bucket.contexts = static_cast<std::uint32_t>(contexts);
}

// A hub's part, sorted and counted on one worker: the thirds lists its
// contexts do not hold, moved down in their own memory (`kept` Successors
// from `thirds`, the list numbered k from starts[k]), and its contexts
// grouped by first word, each group sorted by second word.
struct PartGroup {
  WordId w1;
  std::uint32_t begin, n;  // contexts[begin .. begin + n)
};
struct SortedPart {
  const Successor* thirds = nullptr;
  std::uint32_t kept = 0;
  std::vector<std::uint32_t> starts;
  PodArray<NWord> contexts;
  std::vector<PartGroup> groups;
};

// A hub bucket's cut into parts. Most contexts go by second word, in
// ranges of its ids: each context, with its whole list, lies in one part,
// and a first word's contexts, sorted by second word in each part, are
// sorted across the parts in part order. A range is a run of bins of ids,
// cut where a sample of the records would cut the bucket evenly. A context
// that holds two parts' share of the sample or more (one pair followed by a
// great many words) is heavy: its records are shared out by third word
// among parts of its own, which keep each entry's first record, and its
// list is put together again in order of first occurrence. The sample's
// places are drawn with the run's key, so that no corpus can choose which
// records it reads; how even the cut is changes only the time.
struct HeavyContext {
  WordId w1, w2;
  std::uint32_t first_part, ways;
};
struct FirstMet {
  WordId word;
  std::uint32_t count;
};
inline constexpr std::uint16_t kHeavyBin = 0x8000;  // the bin holds a heavy context's second word
inline constexpr std::size_t kMostHeavy = 16;        // heavy contexts a hub may have

struct TrioParts {
  unsigned shift = 0;
  std::uint32_t ranges = 1;            // parts [0, ranges) are ranges; the heavy contexts' follow
  std::uint32_t parts = 1;
  std::uint64_t slot = 1;              // shares a heavy context's records out by third word
  std::vector<std::uint16_t> part_of;  // by bin, w2 >> shift
  std::vector<HeavyContext> heavy;     // by (w1, w2)
  // Each heavy context's entries, each at the place, among the context's
  // records, of the record that first brought it (count 0 where none
  // came), written by the parts' workers.
  std::vector<PodArray<FirstMet>> met;
  std::size_t PartOf(const Trio& t) const {
    const std::uint16_t p = part_of[t.w2 >> shift];
    if (!(p & kHeavyBin)) return p;
    for (const HeavyContext& h : heavy)
      if (h.w1 == t.w1 && h.w2 == t.w2) return h.first_part + ((t.w3 * slot >> 32) * h.ways >> 32);
    return p & ~kHeavyBin;
  }
  std::size_t Parts() const { return parts; }
  // A heavy context's parts are a group.
  std::size_t Groups() const { return heavy.size(); }
  std::size_t GroupOf(std::size_t p) const {
    if (p < ranges) return kNoGroup;
    std::size_t h = 0;
    while (p >= heavy[h].first_part + heavy[h].ways) ++h;
    return h;
  }
  void Grouped(const std::vector<std::size_t>& records) {
    met.resize(heavy.size());
    for (std::size_t h = 0; h < heavy.size(); ++h) met[h].assign_zeroed(records[h]);
  }
};

// The cut of bucket b, whose records the codec stores.
template <class Codec>
struct TrioCut : TrioParts {
  Codec codec;
  std::size_t bucket = 0;
  std::size_t operator()(const typename Codec::Stored& s) const { return PartOf(codec.Unpack(s, bucket)); }
};

// About 256 bins and 256 samples a range part; heavy contexts are found
// among every eighth sample of the bins that hold two parts' share. The
// samples are random reads on one worker a hub, while the others wait for
// the cut: 256 a part place the part's bounds within a few percent, and
// more would only lengthen the wait.
template <class Codec>
TrioCut<Codec> MakeCut(const PodView<typename Codec::Stored>& records, std::size_t b, unsigned bits,
                       const HashKeys& keys, std::size_t words, const Codec& codec) {
  TrioCut<Codec> cut{{}, codec, b};
  cut.slot = keys.slot;
  cut.ranges = std::uint32_t{1} << bits;
  while ((words >> cut.shift) >= (std::size_t{256} << bits)) ++cut.shift;
  std::vector<std::uint32_t> in_bin((words >> cut.shift) + 1, 0);
  const std::size_t n = records.size(), samples = std::min<std::size_t>(n, std::size_t{256} << bits);
  // One record in each of as many stretches of the bucket; each is asked
  // for a few samples ahead, so that the misses overlap.
  auto sample_at = [&](std::size_t s) {
    const std::size_t begin = n * s / samples, width = n * (s + 1) / samples - begin;
    return begin + ((s + 1) * keys.slot >> 32) % width;
  };
  auto sample = [&](std::size_t s) { return codec.Unpack(records[sample_at(s)], b); };
  constexpr std::size_t kAhead = 16;
  for (std::size_t s = 0; s < samples; ++s) {
    if (s + kAhead < samples) __builtin_prefetch(&records[sample_at(s + kAhead)]);
    ++in_bin[sample(s).w2 >> cut.shift];
  }
  const std::size_t share = std::max<std::size_t>(samples >> bits, 1);  // a part's samples
  std::vector<std::uint64_t> dense;
  for (std::size_t s = 0; s < samples; s += 8)
    if (in_bin[sample(s).w2 >> cut.shift] >= 2 * share) dense.push_back(KeyOf(sample(s).w1, sample(s).w2));
  std::sort(dense.begin(), dense.end());
  std::vector<std::pair<std::size_t, std::uint64_t>> found;  // (eighth samples, pair)
  for (std::size_t i = 0, j = 0; i < dense.size(); i = j) {
    while (j < dense.size() && dense[j] == dense[i]) ++j;
    if ((j - i) * 8 >= 2 * share) found.emplace_back(j - i, dense[i]);
  }
  // The heaviest, then by pair.
  std::sort(found.begin(), found.end(), [](const auto& x, const auto& y) {
    return x.first > y.first || (x.first == y.first && x.second < y.second);
  });
  if (found.size() > kMostHeavy) found.resize(kMostHeavy);
  std::sort(found.begin(), found.end(), [](const auto& x, const auto& y) { return x.second < y.second; });
  cut.parts = cut.ranges;
  std::size_t left = samples;
  for (const auto& [eighths, pair] : found) {
    const auto ways = static_cast<std::uint32_t>(std::min<std::size_t>((eighths * 8 + share - 1) / share, cut.ranges));
    cut.heavy.push_back(HeavyContext{static_cast<WordId>(pair >> 32), static_cast<WordId>(pair), cut.parts, ways});
    cut.parts += ways;
    // The heavy context's records leave its bin.
    const std::size_t k = static_cast<WordId>(pair) >> cut.shift;
    const std::size_t out = std::min<std::size_t>(in_bin[k], eighths * 8);
    in_bin[k] -= static_cast<std::uint32_t>(out);
    left -= out;
  }
  cut.part_of.resize(in_bin.size());
  std::uint64_t before = 0;
  for (std::size_t k = 0; k < in_bin.size(); ++k) {
    const std::uint64_t p = before * cut.ranges / std::max<std::size_t>(left, 1);
    cut.part_of[k] = static_cast<std::uint16_t>(std::min<std::uint64_t>(cut.ranges - 1, p));
    before += in_bin[k];
  }
  for (const HeavyContext& h : cut.heavy) cut.part_of[h.w2 >> cut.shift] |= kHeavyBin;
  return cut;
}

// A heavy context's list: its entries in order of first occurrence, with
// running totals, into out (room for them all), read from its cut.met in
// order; returns the list's count. Frees the context's cut.met.
std::uint32_t ReadOutHeavy(PodArray<FirstMet>& met, Successor* out) {
  std::uint32_t count = 0;
  for (const FirstMet& entry : met) {
    if (entry.count == 0) continue;
    count += entry.count;
    *out++ = Successor{entry.word, count};
  }
  met.clear_and_free();
  return count;
}

// Sorts n values by key(value), of `key_bits` bits (for trios, by context),
// keeping the order of values with equal keys: a stable radix sort, a byte
// of the key a pass, that skips the bytes in which no two keys differ. The
// values go back and forth between `values` and `spare` (room for n);
// returns the one that holds them sorted.
template <class T, class Key>
T* SortStable(T* values, T* spare, std::size_t n, unsigned key_bits, Key key) {
  constexpr unsigned kMostBytes = 8;
  const unsigned bytes = (key_bits + 7) / 8;
  std::uint32_t at[kMostBytes][256] = {};
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint64_t k = key(values[i]);
    for (unsigned d = 0; d < bytes; ++d) ++at[d][(k >> (8 * d)) & 0xFF];
  }
  T* in = values;
  T* out = spare;
  for (unsigned d = 0; d < bytes; ++d) {
    const unsigned shift = 8 * d;
    std::uint32_t* place = at[d];
    if (n == 0 || place[(key(in[0]) >> shift) & 0xFF] == n) continue;
    std::uint32_t sum = 0;
    for (unsigned v = 0; v < 256; ++v) sum += std::exchange(place[v], sum);
    for (std::size_t i = 0; i < n; ++i) out[place[(key(in[i]) >> shift) & 0xFF]++] = in[i];
    std::swap(in, out);
  }
  return in;
}

// Contexts of this many records or fewer find a repeated third word in
// their list by looking along it; longer ones key their words in a table.
inline constexpr std::size_t kLookedAlong = 16;

// The thirds lists made over sorted records, in their memory: entry e
// takes the e-th 8 bytes, copied in and out, as the memory is read as
// records too. A record takes 8 bytes or more, so that entry e never
// reaches a record after the e-th.
inline Successor EntryAt(const char* lists, std::uint32_t e) {
  Successor entry;
  std::memcpy(&entry, lists + std::size_t{e} * sizeof entry, sizeof entry);
  return entry;
}
inline void PutEntry(char* lists, std::uint32_t e, Successor entry) {
  std::memcpy(lists + std::size_t{e} * sizeof entry, &entry, sizeof entry);
}

// Counts n trios of bucket b, stored by the codec and sorted by context:
// each context's records lie together in the corpus's order, so that its
// third words come in order of first occurrence, and the contexts come
// grouped by first word, each group sorted by second word, as they are
// filed. The thirds lists take the records' own memory, from its front (a
// list holds no more entries than its records, so it never overtakes the
// records still to be read); the contexts go to `contexts` (room for n),
// where each list starts to `starts`; group(w1, begin, n) hears of each
// first word's contexts. Returns the Successors of the lists and, in
// `filed`, the contexts. No table is probed but for a long context's words.
template <class Codec, class Group>
std::uint32_t CountSorted(typename Codec::Stored* sorted, std::size_t n, std::size_t b, const Codec codec,
                          const HashKeys& keys, CountTableOf<std::uint32_t>& words, NWord* contexts,
                          std::vector<std::uint32_t>& starts, std::uint32_t& filed, Group group) {
  static_assert(sizeof(typename Codec::Stored) >= sizeof(Successor), "an entry takes no more than a record's room");
  char* const lists = reinterpret_cast<char*>(sorted);
  auto third = [&](std::size_t k) { return codec.Unpack(sorted[k], b).w3; };
  // Adds a record of `word` to the list at its entry e (kept when the word
  // is new).
  std::uint32_t kept = 0;
  auto count = [&](std::uint32_t e, WordId word) {
    if (e == kept) PutEntry(lists, kept++, Successor{word, 0});
    Successor entry = EntryAt(lists, e);
    ++entry.total;
    PutEntry(lists, e, entry);
  };
  starts.clear();
  filed = 0;
  // Each context's first record, unpacked once: its words, and its first
  // word's, which ends a group where it changes.
  Trio first = n > 0 ? codec.Unpack(sorted[0], b) : Trio{};
  for (std::size_t i = 0; i < n;) {
    const WordId w1 = first.w1;
    const std::uint32_t run_begin = filed;
    do {
      const std::uint64_t context = codec.ContextOf(sorted[i]);
      std::size_t j = i + 1;
      while (j < n && codec.ContextOf(sorted[j]) == context) ++j;
      if (j - i == 1 && HeldInContext(1, 1, first.w3)) {
        contexts[filed++] = NWord{first.w2, kOnceThird | first.w3};
        i = j;
        if (i < n) first = codec.Unpack(sorted[i], b);
        continue;
      }
      // Each record is read before an entry may be written over it.
      const std::uint32_t begin = kept;
      if (j - i <= kLookedAlong) {
        for (std::size_t k = i; k < j; ++k) {
          const WordId word = third(k);
          std::uint32_t e = begin;
          while (e < kept && EntryAt(lists, e).word != word) ++e;
          count(e, word);
        }
      } else {
        ResetCountTable(words, j - i, keys);
        for (std::size_t k = i; k < j; ++k) {
          const WordId word = third(k);
          bool added = false;
          count(begin + FindOrAddKey(words, word, kept - begin, added), word);
        }
      }
      std::uint32_t total = 0;
      for (std::uint32_t e = begin; e < kept; ++e) {
        Successor entry = EntryAt(lists, e);
        entry.total = total += entry.total;
        PutEntry(lists, e, entry);
      }
      contexts[filed++] = NWord{first.w2, static_cast<std::uint32_t>(starts.size())};
      starts.push_back(begin);
      i = j;
      if (i < n) first = codec.Unpack(sorted[i], b);
    } while (i < n && first.w1 == w1);
    group(w1, run_begin, filed - run_begin);
  }
  return kept;
}

// A first word's run in a hub put together: `n` contexts from `begin`, of
// which `filled` are filed so far.
struct HubRun {
  std::uint32_t begin = 0, n = 0, filled = 0;
};

// One worker's scratch for counting trios by sorting them, kept from
// bucket to bucket.
struct SortScratch {
  PodArray<char> room;                 // as many records again as the bucket or part at hand, to sort them in
  CountTableOf<std::uint32_t> thirds;  // a long context's third words, to their entries
  std::vector<std::uint32_t> starts;   // where each kept thirds list starts
  // For a hub put together: each range part's first list's number, and each
  // first word's run, by its place (HubPlaces), with the first words in the
  // order they were met.
  std::vector<std::uint32_t> first_list;
  std::vector<HubRun> runs;
  std::vector<WordId> firsts;
};

// Room for n values of T in the scratch.
template <class T>
T* SortRoom(SortScratch& scratch, std::size_t n) {
  scratch.room.resize_for_overwrite(n * sizeof(T));
  return reinterpret_cast<T*>(scratch.room.data());
}

// Sorts n records by context, with the scratch's room; returns where they
// lie sorted, and in `other` the one of the two that does not hold them.
template <class Codec>
typename Codec::Stored* SortInScratch(typename Codec::Stored* records, std::size_t n, const Codec& codec,
                                      SortScratch& scratch, typename Codec::Stored*& other) {
  using Stored = typename Codec::Stored;
  Stored* const room = SortRoom<Stored>(scratch, n);
  // The key holds a copy of the codec, which no write of the sort can reach.
  Stored* sorted =
      SortStable(records, room, n, codec.ContextBits(), [codec](const Stored& s) { return codec.ContextOf(s); });
  other = sorted == records ? room : records;
  return sorted;
}

// Counts and files bucket b by sorting its records: the lists take the
// memory that holds them sorted, the contexts the other, and then each its
// place in the bucket's store, the records' memory.
template <class Codec>
void SortAndFileBucket(SecondOrder& pairs, std::size_t b, PodView<typename Codec::Stored>& records,
                       const Codec& codec, const HashKeys& keys, SortScratch& scratch) {
  using Stored = typename Codec::Stored;
  Stored* other = nullptr;
  Stored* sorted = SortInScratch(records.data(), records.size(), codec, scratch, other);
  auto* contexts = reinterpret_cast<NWord*>(other);
  std::vector<std::uint32_t>& starts = scratch.starts;
  std::uint32_t filed = 0;
  const std::uint32_t kept = CountSorted(sorted, records.size(), b, codec, keys, scratch.thirds, contexts, starts,
                                         filed, [&](WordId w1, std::uint32_t begin, std::uint32_t n) {
                                           pairs.runs[w1] = ContextRun{begin, n};
                                         });
  const bool in_place = sorted == records.data();
  PodView<Successor> store = records.template room_as<Successor>();
  const std::size_t size = kept + RoomOfStarts(starts.size()) + RoomOfContexts(filed);
  EnsureRoom(store, size, pairs.buckets[b].own);
  store.resize_for_overwrite(size);
  NWord* at = reinterpret_cast<NWord*>(store.data() + kept + RoomOfStarts(starts.size()));
  if (filed > 0 && in_place) {
    std::memcpy(at, contexts, filed * sizeof(NWord));
  } else if (filed > 0) {
    std::memmove(at, store.data(), filed * sizeof(NWord));
    if (kept > 0) std::memcpy(store.data(), sorted, kept * sizeof(Successor));
  }
  PlaceStarts(store, kept, starts);
  FileBucket(pairs, b, store, kept, starts.size(), filed);
}

// A hub's range part of n trios, in `records` (which the part's lists then
// take), counted and indexed by sorting them.
template <class Codec>
void SortRangePart(SortedPart& part, typename Codec::Stored* records, std::size_t n, std::size_t b,
                   const Codec& codec, const HashKeys& keys, SortScratch& scratch) {
  typename Codec::Stored* other = nullptr;
  typename Codec::Stored* sorted = SortInScratch(records, n, codec, scratch, other);
  part.contexts.resize_for_overwrite(n);
  part.groups.clear();
  std::uint32_t filed = 0;
  part.kept = CountSorted(sorted, n, b, codec, keys, scratch.thirds, part.contexts.data(), part.starts, filed,
                          [&](WordId w1, std::uint32_t begin, std::uint32_t count) {
                            part.groups.push_back(PartGroup{w1, begin, count});
                          });
  if (sorted != records && part.kept > 0) std::memcpy(records, sorted, part.kept * sizeof(Successor));
  part.thirds = reinterpret_cast<const Successor*>(records);
  part.contexts.resize_for_overwrite(filed);
}

// A heavy context's part of n trios of bucket b, from[i] record i's place
// among the context's records (rising), counted by sorting its third
// words, each with its place: every entry and its count are written at its
// first record's place in the context's cut.met, and the part keeps how
// many there are.
template <class Codec>
void SortHeavyPart(SortedPart& part, TrioParts& cut, std::size_t p, const typename Codec::Stored* records,
                   std::size_t n, std::size_t b, const std::uint32_t* from, const Codec& codec,
                   SortScratch& scratch) {
  PodArray<FirstMet>& met = cut.met[cut.GroupOf(p)];
  std::uint64_t* placed = SortRoom<std::uint64_t>(scratch, 2 * n);
  for (std::size_t i = 0; i < n; ++i) placed[i] = (std::uint64_t{codec.Unpack(records[i], b).w3} << 32) | from[i];
  const std::uint64_t* sorted =
      SortStable(placed, placed + n, n, codec.dealt.width, [](std::uint64_t v) { return v >> 32; });
  part.kept = 0;
  for (std::size_t i = 0; i < n; ++part.kept) {
    const auto word = static_cast<WordId>(sorted[i] >> 32);
    std::size_t j = i + 1;
    while (j < n && static_cast<WordId>(sorted[j] >> 32) == word) ++j;
    met[static_cast<std::uint32_t>(sorted[i])] = FirstMet{word, static_cast<std::uint32_t>(j - i)};
    i = j;
  }
}

// The runs of a hub's first words while it is put together: each by the
// word's place in the bucket (DealtBuckets::Within), the words in the order
// they were met.
struct HubRuns {
  std::vector<HubRun>& by_place;
  std::vector<WordId>& firsts;
  HubPlaces places;
};

inline HubRun& RunOf(HubRuns& runs, WordId w1) { return runs.by_place[runs.places.Of(w1)]; }

// Empty runs for the hub at hand (the scratch's are left empty after each).
void StartHubRuns(HubRuns& runs) {
  runs.by_place.resize(runs.places.Count());
  runs.firsts.clear();
}

// Counts n more contexts in w1's run.
void CountInRun(HubRuns& runs, WordId w1, std::uint32_t n) {
  HubRun& run = RunOf(runs, w1);
  if (run.n == 0) runs.firsts.push_back(w1);
  run.n += n;
}

// Places each run after the runs before it in bucket b's contexts.
void PlaceHubRuns(HubRuns& runs, [[maybe_unused]] std::size_t b) {
  std::uint32_t placed = 0;
  for (const WordId w1 : runs.firsts) {
    HubRun& run = RunOf(runs, w1);
    assert(runs.places.dealt.Of(w1) == b && "a word's contexts lie in the bucket it was dealt to");
    run.begin = placed;
    placed += run.n;
  }
}

// Files every run in pairs.runs, and leaves the scratch's empty.
void FileHubRuns(SecondOrder& pairs, HubRuns& runs) {
  for (const WordId w1 : runs.firsts) {
    HubRun& run = RunOf(runs, w1);
    assert(run.filled == run.n && "every context of the run is filed");
    pairs.runs[w1] = ContextRun{run.begin, run.n};
    run = HubRun{};
  }
}

// The heavy contexts' lists, read out from `lists + kept` on (the parts'
// own records are no longer read), each numbered in `starts`, and their
// contexts, returned; a list its context holds is read out and left behind.
std::vector<NWord> ReadOutHeavyLists(TrioParts& cut, const std::vector<SortedPart>& parts, Successor* lists,
                                     std::uint32_t& kept, std::vector<std::uint32_t>& starts) {
  std::vector<NWord> heavy(cut.heavy.size());
  for (std::size_t h = 0; h < cut.heavy.size(); ++h) {
    std::uint32_t entries = 0;
    for (std::uint32_t q = 0; q < cut.heavy[h].ways; ++q) entries += parts[cut.heavy[h].first_part + q].kept;
    Successor* list = lists + kept;
    const std::uint32_t count = ReadOutHeavy(cut.met[h], list);
    if (HeldInContext(entries, count, list->word)) {
      heavy[h] = NWord{cut.heavy[h].w2, kOnceThird | list->word};
      continue;
    }
    heavy[h] = NWord{cut.heavy[h].w2, static_cast<std::uint32_t>(starts.size())};
    starts.push_back(kept);
    kept += entries;
  }
  return heavy;
}

// Merges each first word's heavy contexts (together, by second word, as
// `contexts`) into its run in `out` from the back, into the room left for
// them.
void MergeHeavyContexts(HubRuns& runs, const std::vector<HeavyContext>& heavy, const std::vector<NWord>& contexts,
                        NWord* out) {
  for (std::size_t h = 0, e = 0; h < heavy.size(); h = e) {
    while (e < heavy.size() && heavy[e].w1 == heavy[h].w1) ++e;
    HubRun& run = RunOf(runs, heavy[h].w1);
    NWord* const ctx = out + run.begin;
    std::size_t i = run.filled, j = e - h, k = run.filled + (e - h);
    while (j > 0) ctx[--k] = (i > 0 && ctx[i - 1].word > contexts[h + j - 1].word) ? ctx[--i] : contexts[h + --j];
    run.filled += static_cast<std::uint32_t>(e - h);
  }
}

template <class Trios>
struct SecondOrderChain {
  using Record = Trio;
  // Packed in 8 bytes where they fit (PackedTrios), else whole.
  using Codec = Trios;
  using Stored = typename Trios::Stored;

  // A body with tokens t1 .. tk (k >= 1) records the opening (end, start,
  // t1) and the triples (start, t1, t2), .., (tk-1, tk, end); a body without
  // tokens records nothing. At most a record per id.
  static void CutRecords(const ChainEnds& ends, const ChainState& entry, std::span<const WordId> ids,
                         PodArray<Trio>& out) {
    out.resize_for_overwrite(ids.size());
    std::size_t k = 0;
    unsigned n = entry.n;
    WordId w1 = n == 1 ? ends.start : entry.w1, w2 = entry.w2;
    for (const WordId id : ids) {
      if (id == kBodyEnd) {
        if (n >= 1) out[k++] = Trio{w1, w2, ends.end};
        n = 0;
        continue;
      }
      out[k++] = n == 0 ? Trio{ends.end, ends.start, id} : Trio{w1, w2, id};
      w1 = n == 0 ? ends.start : w2;
      w2 = id;
      n = n < 2 ? n + 1 : 2;
    }
    out.resize_for_overwrite(k);
  }

  // The first word deals the triple: all the contexts of a word are counted
  // in one bucket, and lie together. Trios are counted by sorting them: a
  // bucket's own memory and room for as many records again, and no tables
  // but for a long context's words.
  static constexpr bool kSortsRecords = true;
  using Scratch = SortScratch;
  static void CountAndFileBucket(Model& model, std::size_t b, PodView<Stored>& records, const Codec& codec,
                         const HashKeys& keys, SortScratch& scratch) {
    SortAndFileBucket(*model.pairs, b, records, codec, keys, scratch);
  }
  static void CountAndKeepPart(SortedPart& part, TrioParts& cut, std::size_t p, Stored* records, std::size_t n,
                       std::size_t b, const std::uint32_t* from, const Codec& codec, const HashKeys& keys,
                       SortScratch& scratch) {
    if (cut.GroupOf(p) != kNoGroup) return SortHeavyPart(part, cut, p, records, n, b, from, codec, scratch);
    SortRangePart(part, records, n, b, codec, keys, scratch);
  }
  // A hub word's bucket is counted in parts (TrioCut), put together beside
  // the other buckets' counting: a context lies whole in one part, but for
  // a heavy one.
  using Cut = TrioCut<Codec>;
  static Cut PartCut(const PodView<Stored>& records, std::size_t b, unsigned bits, const HashKeys& keys,
                     std::size_t words, const Codec& codec) {
    return MakeCut(records, b, bits, keys, words, codec);
  }
  using Part = SortedPart;

  static void StartLists(Model& model, const DealtBuckets& dealt) {
    model.pairs = SecondOrderStore(new SecondOrder, [](SecondOrder* p) { delete p; });
    model.pairs->runs.assign_zeroed(model.words.words.size());
    model.pairs->buckets.resize(std::size_t{1} << dealt.bits);
    model.pairs->dealt = dealt;
  }

  // The windowed build's hooks for a bucket counted in chunks: fn(owner's
  // key, its list, its length) for each of w1's contexts, by second word;
  // and the bucket's merged lists filed (keys the contexts, rising, so
  // that each first word's lie together by second word; context o's list
  // at places[o] in `entries`, of running totals, the lists lying in the
  // contexts' order), the store taking the entries' memory.
  template <class Fn>
  static void ListsOf(const Model& model, WordId w1, Fn fn) {
    const SecondOrder& pairs = *model.pairs;
    const ContextRun run = pairs.runs[w1];
    const ContextBucket& bucket = RunBucket(pairs, w1);
    const NWord* contexts = ContextsOf(bucket) + run.begin;
    for (std::uint32_t k = 0; k < run.n; ++k) {
      Successor one;
      std::uint32_t n = 0;
      const Successor* thirds = ThirdsOf(bucket, contexts[k], one, n);
      fn(KeyOf(w1, contexts[k].word), thirds, n);
    }
  }
  static void FileMergedLists(Model& model, std::size_t b, const std::vector<std::uint64_t>& keys,
                              const std::vector<ListPlace>& places, PodArray<Successor>&& entries) {
    SecondOrder& pairs = *model.pairs;
    // The kept lists moved down, in the order they lie, over those their
    // contexts hold, in the entries' own memory, which then takes the
    // starts and the contexts.
    std::vector<NWord> contexts(keys.size());
    std::vector<std::uint32_t> starts;
    std::uint32_t kept = 0;
    for (std::size_t o = 0; o < keys.size(); ++o) {
      const ListPlace place = places[o];
      const auto w2 = static_cast<WordId>(keys[o]);
      if (HeldInContext(place.n, entries[place.begin].total, entries[place.begin].word)) {
        contexts[o] = NWord{w2, kOnceThird | entries[place.begin].word};
        continue;
      }
      std::memmove(static_cast<void*>(entries.data() + kept), entries.data() + place.begin,
                   place.n * sizeof(Successor));
      contexts[o] = NWord{w2, static_cast<std::uint32_t>(starts.size())};
      starts.push_back(kept);
      kept += place.n;
    }
    for (std::size_t o = 0, run = 0; o < keys.size(); ++o) {
      const auto w1 = static_cast<WordId>(keys[o] >> 32);
      if (o + 1 == keys.size() || static_cast<WordId>(keys[o + 1] >> 32) != w1) {
        pairs.runs[w1] = ContextRun{static_cast<std::uint32_t>(run), static_cast<std::uint32_t>(o + 1 - run)};
        run = o + 1;
      }
    }
    entries.resize_for_overwrite(kept + RoomOfStarts(starts.size()) + RoomOfContexts(keys.size()));
    if (!keys.empty())
      std::memcpy(static_cast<void*>(entries.data() + kept + RoomOfStarts(starts.size())), contexts.data(),
                  keys.size() * sizeof(NWord));
    ContextBucket& bucket = pairs.buckets[b];
    bucket.own = std::move(entries);
    PodView<Successor> store(bucket.own);
    PlaceStarts(store, kept, starts);
    FileBucket(pairs, b, store, kept, starts.size(), keys.size());
  }

  // The range parts' lists one after another, in the memory that held the
  // parts (`lists`, whose parts lie in it in order, each in no more room
  // than its records took: every move is down), the heavy contexts' lists
  // after them, then every first word's contexts: each range part's in part
  // order, the heavy ones merged in by second word. Each first word's run
  // is counted, placed and filled in the scratch, then filed.
  static void FileParts(Model& model, std::size_t b, std::vector<SortedPart>& parts, TrioParts& cut,
                         PodView<Successor>& lists, std::size_t, SortScratch& scratch) {
    SecondOrder& pairs = *model.pairs;
    HubRuns runs{scratch.runs, scratch.firsts, HubPlaces{pairs.dealt, model.words.words.size()}};
    StartHubRuns(runs);
    std::vector<std::uint32_t>& first_list = scratch.first_list;
    std::vector<std::uint32_t>& starts = scratch.starts;
    first_list.resize(cut.ranges);
    starts.clear();
    std::uint32_t kept = 0;
    std::size_t contexts = cut.heavy.size();
    for (std::size_t p = 0; p < cut.ranges; ++p) {
      const SortedPart& part = parts[p];
      std::memmove(lists.data() + kept, part.thirds, std::size_t{part.kept} * sizeof(Successor));
      first_list[p] = static_cast<std::uint32_t>(starts.size());
      for (const std::uint32_t start : part.starts) starts.push_back(kept + start);
      kept += part.kept;
      contexts += part.contexts.size();
      for (const PartGroup& group : part.groups) CountInRun(runs, group.w1, group.n);
    }
    for (const HeavyContext& h : cut.heavy) CountInRun(runs, h.w1, 1);
    PlaceHubRuns(runs, b);
    std::size_t heavy_entries = 0;
    for (std::size_t h = 0; h < cut.heavy.size(); ++h)
      for (std::uint32_t q = 0; q < cut.heavy[h].ways; ++q) heavy_entries += parts[cut.heavy[h].first_part + q].kept;
    const std::size_t size =
        kept + heavy_entries + RoomOfStarts(starts.size() + cut.heavy.size()) + RoomOfContexts(contexts);
    EnsureRoom(lists, size, pairs.buckets[b].own);
    lists.resize_for_overwrite(size);
    const std::vector<NWord> heavy = ReadOutHeavyLists(cut, parts, lists.data(), kept, starts);
    NWord* out = PlaceStarts(lists, kept, starts);
    for (std::size_t p = 0; p < cut.ranges; ++p) {
      SortedPart& part = parts[p];
      for (const PartGroup& group : part.groups) {
        HubRun& run = RunOf(runs, group.w1);
        for (std::uint32_t j = group.begin; j < group.begin + group.n; ++j) {
          NWord context = part.contexts[j];
          if (!(context.third & kOnceThird)) context.third += first_list[p];
          out[run.begin + run.filled++] = context;
        }
      }
    }
    MergeHeavyContexts(runs, cut.heavy, heavy, out);
    FileHubRuns(pairs, runs);
    for (SortedPart& part : parts) part = SortedPart{};
    FileBucket(pairs, b, lists, kept, starts.size(), contexts);
  }
};

// The second-order chain over each of its codecs: triples packed in 64
// bits wherever the corpus's ids fit, else whole.
struct SecondOrderChains {
  using Codecs = std::variant<PackedTrios, WholeTrios>;
  using Whole = WholeTrios;  // the windowed build's records
  template <class Codec>
  using Over = SecondOrderChain<Codec>;
  static Codecs ChooseCodec(const BuildPlan& plan, const DealtBuckets& dealt, std::uint64_t) {
    if (plan.packing != Packing::kNever && PackedTrios::Fits(dealt)) return PackedTrios(dealt);
    return WholeTrios{dealt};
  }
};

}  // namespace

void SortAndFileTrios(SecondOrder& pairs, std::size_t b, PodView<Trio>& records, const HashKeys& keys) {
  SortScratch scratch;
  SortAndFileBucket(pairs, b, records, WholeTrios(pairs.dealt), keys, scratch);
}

Model BuildModel(Corpus& corpus, const BuildPlan& plan) { return BuildChain<SecondOrderChains>(corpus, plan); }

std::unique_ptr<WindowBuild> StartWindowBuild(const BuildPlan& plan, const std::string& folder,
                                              std::uint64_t corpus_bytes) {
  return std::make_unique<WindowedChain<SecondOrderChains>>(plan, folder, corpus_bytes);
}

std::size_t ModelBytes(const Model& model) {
  std::size_t bytes = WordsBytes(model.words);
  if (!model.pairs) return bytes;
  const SecondOrder& pairs = *model.pairs;
  bytes += sizeof(SecondOrder) + pairs.runs.capacity() * sizeof(ContextRun) +
           pairs.buckets.capacity() * sizeof(ContextBucket);
  for (const ContextBucket& bucket : pairs.buckets) bytes += bucket.store.room() * sizeof(Successor);
  return bytes;
}
