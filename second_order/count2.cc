// The second-order chain's build: the pair that opens a body, then every
// run of three consecutive tokens, the last with the end word, counted per
// pair context in order of first occurrence and laid out for drawing. No
// pair or triple spans two bodies.
#include <algorithm>
#include <cassert>
#include <cstring>
#include <type_traits>
#include <utility>

#include "common/build.h"
#include "common/variant.h"
#include "second_order/index.h"
#include "second_order/pairs.h"

const char kProgramName[] = "gabblor2";
const char kNoTextReason[] = "the input files hold no SPACE-ended word";

namespace {

struct Trio {
  WordId w1, w2, w3;
};

// Triples packed in 64 bits, for a corpus whose ids take `width` bits with
// 3 x width - bits <= 64 (2^bits buckets): from the top, what
// PackedFirstWord keeps of the first word, the second word, the third.
// Unpacked by the bucket, they are the triple again. A diverse 3 GB corpus
// has 24 million words; 8 bytes a triple hold up to 2^26 in 16,384 buckets.
struct PackedTrios : PackedFirstWord {
  using Record = Trio;
  using Stored = std::uint64_t;
  // kPacked and kShortKeys are part of every codec, though packed trios
  // never meet what reads them: CountRecords, which counts whole trios only.
  [[maybe_unused]] static constexpr bool kPacked = true;
  static constexpr bool kListsInPlace = true;
  [[maybe_unused]] static constexpr bool kShortKeys = false;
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
};

// Sorts by key, keeping the order of equal keys: a few go through an
// insertion sort, which orders them fastest; many through a radix sort, a
// byte of the key a pass, in linear time (`spare` is room for as many).
void SortByKey(KeyIndex* group, std::size_t n, std::vector<KeyIndex>& spare) {
  if (n <= 32) {
    for (std::size_t i = 1; i < n; ++i) {
      const KeyIndex moving = group[i];
      std::size_t j = i;
      for (; j > 0 && group[j - 1].key > moving.key; --j) group[j] = group[j - 1];
      group[j] = moving;
    }
    return;
  }
  spare.resize(n);
  KeyIndex* from = group;
  KeyIndex* to = spare.data();
  // The bytes in which some key differs from the first: only they move
  // anything (word ids seldom take all four).
  std::uint32_t differ = 0;
  for (std::size_t i = 1; i < n; ++i) differ |= from[i].key ^ from[0].key;
  for (unsigned shift = 0; shift < 32; shift += 8) {
    if (((differ >> shift) & 0xFF) == 0) continue;
    std::size_t at[257] = {};
    for (std::size_t i = 0; i < n; ++i) ++at[((from[i].key >> shift) & 0xFF) + 1];
    for (unsigned d = 0; d < 256; ++d) at[d + 1] += at[d];
    for (std::size_t i = 0; i < n; ++i) to[at[(from[i].key >> shift) & 0xFF]++] = from[i];
    std::swap(from, to);
  }
  if (from != group) std::memcpy(group, from, n * sizeof(KeyIndex));
}

// Whether a context whose list has `entries` entries counting `count`, the
// first of them `word`, holds that word itself: one third word, said once.
bool HeldInContext(std::uint32_t entries, std::uint32_t count, WordId word) {
  return entries == 1 && count == 1 && word < kOnceThird;
}

// Keeps the lists that their contexts do not hold, moved down in their own
// memory in context order (so a move never reaches a list not yet read),
// numbered in that order; where[c] gets context c's NWord::third, and
// starts where each kept list now starts. Returns the Successors kept.
std::uint32_t KeepLongLists(Successor* lists, const std::vector<ListSpan>& spans, std::vector<std::uint32_t>& where,
                            std::vector<std::uint32_t>& starts) {
  where.resize(spans.size());
  starts.clear();
  std::uint32_t kept = 0;
  for (std::size_t c = 0; c < spans.size(); ++c) {
    const ListSpan& span = spans[c];
    if (HeldInContext(span.n, span.count, lists[span.begin].word)) {
      where[c] = kOnceThird | lists[span.begin].word;
    } else {
      std::memmove(lists + kept, lists + span.begin, span.n * sizeof(Successor));
      where[c] = static_cast<std::uint32_t>(starts.size());
      starts.push_back(kept);
      kept += span.n;
    }
  }
  return kept;
}

// Each first word's run, counted in its n, placed after the runs before it
// in bucket b's contexts; n is 0 again, to count the contexts filed.
void PlaceRuns(SecondOrder& pairs, [[maybe_unused]] std::size_t b, const std::vector<WordId>& firsts) {
  std::uint32_t at = 0;
  for (const WordId w1 : firsts) {
    ContextRun& run = pairs.runs[w1];
    assert(pairs.dealt.Of(w1) == b && "a word's contexts lie in the bucket it was dealt to");
    run.begin = at;
    at += run.n;
    run.n = 0;
  }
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

}  // namespace

void IndexContexts(SecondOrder& pairs, std::size_t b, PodView<Successor>& lists,
                   const std::vector<std::uint64_t>& owner_keys, const std::vector<ListSpan>& spans,
                   CountedBucket& scratch) {
  const std::size_t n = spans.size();
  // order[0 .. n): the contexts grouped by first word (the words in order
  // of first sight, a counting sort), each group sorted by second word;
  // where[c]: context c's NWord::third, its list numbered once the lists
  // it does not hold have moved down in place. They lie in
  // context order, so a move never reaches a list not yet read. A first
  // word's run counts its group while the groups are made: every context
  // of the word is in this bucket, so no other worker touches the run.
  std::vector<KeyIndex>& order = scratch.scratch;
  std::vector<WordId>& firsts = scratch.numbers;  // the first words, in order of first sight
  std::vector<std::uint32_t>& where = scratch.cursor;
  order.resize(n);
  firsts.clear();
  // The runs lie all over the word array: each is asked for a few contexts
  // ahead, so that the misses overlap.
  constexpr std::size_t kAhead = 16;
  auto run_of = [&](std::size_t c) -> ContextRun& {
    if (c + kAhead < n) __builtin_prefetch(&pairs.runs[static_cast<WordId>(owner_keys[c + kAhead] >> 32)]);
    return pairs.runs[static_cast<WordId>(owner_keys[c] >> 32)];
  };
  for (std::size_t c = 0; c < n; ++c) {
    ContextRun& run = run_of(c);
    if (run.n++ == 0) firsts.push_back(static_cast<WordId>(owner_keys[c] >> 32));
  }
  PlaceRuns(pairs, b, firsts);
  for (std::size_t c = 0; c < n; ++c) {
    ContextRun& run = run_of(c);
    order[run.begin + run.n++] = KeyIndex{static_cast<WordId>(owner_keys[c]), static_cast<std::uint32_t>(c)};
  }
  for (const WordId w1 : firsts) {
    const ContextRun& run = pairs.runs[w1];
    SortByKey(order.data() + run.begin, run.n, scratch.spare);
  }
  std::vector<std::uint32_t>& starts = scratch.starts;
  const std::uint32_t kept = KeepLongLists(lists.data(), spans, where, starts);
  // The starts and the contexts go after the kept lists, in the same memory
  // when it has room (it mostly has: a context holds no more than its
  // records did).
  const std::size_t size = kept + RoomOfStarts(starts.size()) + RoomOfContexts(n);
  EnsureRoom(lists, size, pairs.buckets[b].own);
  lists.resize_for_overwrite(size);
  NWord* out = PlaceStarts(lists, kept, starts);
  for (std::size_t i = 0; i < n; ++i) out[i] = NWord{static_cast<WordId>(order[i].key), where[order[i].index]};
  FileBucket(pairs, b, lists, kept, starts.size(), n);
}

namespace {

// A hub's part, indexed on the worker that counted it: the thirds lists its
// contexts do not hold moved down in their own memory (`kept` Successors
// from `thirds`, the list numbered k from starts[k]), and its contexts
// grouped by first word, each group sorted by second word.
struct PartGroup {
  WordId w1;
  std::uint32_t begin, n;  // contexts[begin .. begin + n)
};
struct IndexedPart {
  const Successor* thirds = nullptr;
  std::uint32_t kept = 0;
  std::vector<std::uint32_t> starts;
  PodArray<NWord> contexts;
  std::vector<PartGroup> groups;
};

// Indexes a part counted in `counted`, its lists laid out in `lists`: the
// contexts sorted by second word, then (keeping that order) by first.
void IndexPart(IndexedPart& part, Successor* lists, CountedBucket& counted) {
  const std::vector<std::uint64_t>& owner_keys = *counted.owner_keys;
  const std::vector<ListSpan>& spans = counted.spans;
  const std::size_t n = spans.size();
  std::vector<KeyIndex>& order = counted.scratch;
  order.resize(n);
  for (std::size_t c = 0; c < n; ++c)
    order[c] = KeyIndex{static_cast<WordId>(owner_keys[c]), static_cast<std::uint32_t>(c)};
  SortByKey(order.data(), n, counted.spare);
  for (KeyIndex& k : order) k.key = static_cast<WordId>(owner_keys[k.index] >> 32);
  SortByKey(order.data(), n, counted.spare);
  std::vector<std::uint32_t>& where = counted.cursor;
  part.thirds = lists;
  part.kept = KeepLongLists(lists, spans, where, part.starts);
  part.contexts.resize_for_overwrite(n);
  part.groups.clear();
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint32_t c = order[i].index;
    if (part.groups.empty() || part.groups.back().w1 != order[i].key)
      part.groups.push_back(PartGroup{order[i].key, static_cast<std::uint32_t>(i), 0});
    ++part.groups.back().n;
    part.contexts[i] = NWord{static_cast<WordId>(owner_keys[c]), where[c]};
  }
}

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

// A heavy context's part, counted in `counted` (its lists laid out in
// `lists`, each entry's first record in counted.first): each entry and its
// own count written at that record in the context's cut.met. The parts
// write records of their own.
void KeepHeavyPart(IndexedPart& part, TrioParts& cut, std::size_t p, const Successor* lists,
                   const CountedBucket& counted) {
  assert(counted.spans.size() <= 1 && "a heavy context's part holds that context only");
  PodArray<FirstMet>& met = cut.met[cut.GroupOf(p)];
  part.kept = counted.spans.empty() ? 0 : counted.spans[0].n;
  for (std::uint32_t j = 0; j < part.kept; ++j)
    met[counted.first[j]] = FirstMet{lists[j].word, lists[j].total - (j == 0 ? 0 : lists[j - 1].total)};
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

// Sorts n values by their `key_bits` bits above the low `width` (for
// packed trios, by context: the bits above the third word), keeping the
// order of values with equal keys: a stable radix sort, a byte of the key a
// pass, that skips the bytes in which no two keys differ. The values go
// back and forth between `records` and `spare` (room for n); returns the
// one that holds them sorted.
std::uint64_t* SortAbove(std::uint64_t* records, std::uint64_t* spare, std::size_t n, unsigned width,
                         unsigned key_bits) {
  constexpr unsigned kMostBytes = 8;
  const unsigned bytes = (key_bits + 7) / 8;
  std::uint32_t at[kMostBytes][256] = {};
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint64_t key = records[i] >> width;
    for (unsigned d = 0; d < bytes; ++d) ++at[d][(key >> (8 * d)) & 0xFF];
  }
  std::uint64_t* in = records;
  std::uint64_t* out = spare;
  for (unsigned d = 0; d < bytes; ++d) {
    const unsigned shift = width + 8 * d;
    std::uint32_t* place = at[d];
    if (n == 0 || place[(in[0] >> shift) & 0xFF] == n) continue;
    std::uint32_t sum = 0;
    for (unsigned v = 0; v < 256; ++v) sum += std::exchange(place[v], sum);
    for (std::size_t i = 0; i < n; ++i) out[place[(in[i] >> shift) & 0xFF]++] = in[i];
    std::swap(in, out);
  }
  return in;
}

// Contexts of this many records or fewer find a repeated third word in
// their list by looking along it; longer ones key their words in a table.
inline constexpr std::size_t kLookedAlong = 16;

// An entry of a thirds list made over sorted records, in the memory of one
// of them: copied in and out, as the memory is read as records too.
inline Successor EntryAt(const std::uint64_t* at) {
  Successor entry;
  std::memcpy(&entry, at, sizeof entry);
  return entry;
}
inline void PutEntry(std::uint64_t* at, Successor entry) { std::memcpy(at, &entry, sizeof entry); }
static_assert(sizeof(Successor) == sizeof(std::uint64_t), "an entry takes a record's room");

// Counts n packed trios of bucket b, sorted by context: each context's
// records lie together in the corpus's order, so that its third words come
// in order of first occurrence, and the contexts come grouped by first word,
// each group sorted by second word, as they are filed. The thirds lists take
// the records' own memory, from its front (a list holds no more entries
// than its records, so it never overtakes the records still to be read);
// the contexts go to `contexts` (room for n), where each list starts to
// `starts`; group(w1, begin, n) hears of each first word's contexts.
// Returns the Successors of the lists and, in `filed`, the contexts. No
// table is probed but for a long context's words.
template <class Group>
std::uint32_t CountSorted(std::uint64_t* sorted, std::size_t n, std::size_t b, const PackedTrios& codec,
                          const HashKeys& keys, CountTableOf<std::uint32_t>& words, NWord* contexts,
                          std::vector<std::uint32_t>& starts, std::uint32_t& filed, Group group) {
  const unsigned width = codec.dealt.width;
  const std::uint64_t mask = codec.mask;
  // Adds a record of `word` to the list from `begin`, at its entry e (kept
  // when the word is new).
  std::uint32_t kept = 0;
  auto count = [&](std::uint32_t e, WordId word) {
    if (e == kept) PutEntry(sorted + kept++, Successor{word, 0});
    Successor entry = EntryAt(sorted + e);
    ++entry.total;
    PutEntry(sorted + e, entry);
  };
  starts.clear();
  filed = 0;
  for (std::size_t i = 0; i < n;) {
    const std::uint64_t low = sorted[i] >> (2 * width);
    const std::uint32_t run_begin = filed;
    do {
      const std::uint64_t context = sorted[i] >> width;
      std::size_t j = i + 1;
      while (j < n && (sorted[j] >> width) == context) ++j;
      const auto w2 = static_cast<WordId>(context & mask);
      const auto first = static_cast<WordId>(sorted[i] & mask);
      if (j - i == 1 && HeldInContext(1, 1, first)) {
        contexts[filed++] = NWord{w2, kOnceThird | first};
        i = j;
        continue;
      }
      // Each record is read before an entry may be written over it.
      const std::uint32_t begin = kept;
      if (j - i <= kLookedAlong) {
        for (std::size_t k = i; k < j; ++k) {
          const auto word = static_cast<WordId>(sorted[k] & mask);
          std::uint32_t e = begin;
          while (e < kept && EntryAt(sorted + e).word != word) ++e;
          count(e, word);
        }
      } else {
        ResetCountTable(words, j - i, keys);
        for (std::size_t k = i; k < j; ++k) {
          const auto word = static_cast<WordId>(sorted[k] & mask);
          bool added = false;
          count(begin + InternKey(words, word, kept - begin, added), word);
        }
      }
      std::uint32_t total = 0;
      for (std::uint32_t e = begin; e < kept; ++e) {
        Successor entry = EntryAt(sorted + e);
        entry.total = total += entry.total;
        PutEntry(sorted + e, entry);
      }
      contexts[filed++] = NWord{w2, static_cast<std::uint32_t>(starts.size())};
      starts.push_back(begin);
      i = j;
    } while (i < n && (sorted[i] >> (2 * width)) == low);
    group(codec.FirstWord(b, low), run_begin, filed - run_begin);
  }
  return kept;
}

// Sorts n records in place, with the scratch's room; returns where they
// lie sorted, and in `other` the one of the two that does not hold them.
std::uint64_t* SortInScratch(std::uint64_t* records, std::size_t n, const PackedTrios& codec, CountedBucket& scratch,
                             std::uint64_t*& other) {
  scratch.sorting.resize_for_overwrite(n);
  const unsigned width = codec.dealt.width;
  std::uint64_t* sorted = SortAbove(records, scratch.sorting.data(), n, width, 2 * width - codec.dealt.bits);
  other = sorted == records ? scratch.sorting.data() : records;
  return sorted;
}

// Counts and files bucket b, whose records are packed trios, by sorting
// them: the lists take the memory that holds them sorted, the contexts the
// other, and then each its place in the bucket's store, the records' memory.
void SortAndFileBucket(SecondOrder& pairs, std::size_t b, PodView<std::uint64_t>& records, const PackedTrios& codec,
                       const HashKeys& keys, CountedBucket& scratch) {
  std::uint64_t* other = nullptr;
  std::uint64_t* sorted = SortInScratch(records.data(), records.size(), codec, scratch, other);
  auto* contexts = reinterpret_cast<NWord*>(other);
  std::vector<std::uint32_t>& starts = scratch.starts;
  std::uint32_t filed = 0;
  const std::uint32_t kept = CountSorted(sorted, records.size(), b, codec, keys, scratch.words, contexts, starts,
                                         filed, [&](WordId w1, std::uint32_t begin, std::uint32_t n) {
                                           pairs.runs[w1] = ContextRun{begin, n};
                                         });
  const bool in_place = sorted == records.data();
  PodView<Successor> store = records.room_as<Successor>();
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

// A hub's range part of n packed trios, in `records` (which the part's
// lists then take), counted and indexed by sorting them.
void SortRangePart(IndexedPart& part, std::uint64_t* records, std::size_t n, std::size_t b, const PackedTrios& codec,
                   const HashKeys& keys, CountedBucket& scratch) {
  std::uint64_t* other = nullptr;
  std::uint64_t* sorted = SortInScratch(records, n, codec, scratch, other);
  part.contexts.resize_for_overwrite(n);
  part.groups.clear();
  std::uint32_t filed = 0;
  part.kept = CountSorted(sorted, n, b, codec, keys, scratch.words, part.contexts.data(), part.starts, filed,
                          [&](WordId w1, std::uint32_t begin, std::uint32_t count) {
                            part.groups.push_back(PartGroup{w1, begin, count});
                          });
  if (sorted != records && part.kept > 0) std::memcpy(records, sorted, part.kept * sizeof(Successor));
  part.thirds = reinterpret_cast<const Successor*>(records);
  part.contexts.resize_for_overwrite(filed);
}

// A heavy context's part of n packed trios, from[i] record i's place among
// the context's records (rising), counted by sorting its third words, each
// with its place: every entry and its count are written at its first
// record's place in the context's cut.met, as KeepHeavyPart writes them,
// and the part keeps how many there are.
void SortHeavyPart(IndexedPart& part, TrioParts& cut, std::size_t p, const std::uint64_t* records, std::size_t n,
                   const std::uint32_t* from, const PackedTrios& codec, CountedBucket& scratch) {
  PodArray<FirstMet>& met = cut.met[cut.GroupOf(p)];
  scratch.sorting.resize_for_overwrite(2 * n);
  std::uint64_t* placed = scratch.sorting.data();
  for (std::size_t i = 0; i < n; ++i) placed[i] = ((records[i] & codec.mask) << 32) | from[i];
  const std::uint64_t* sorted = SortAbove(placed, placed + n, n, 32, codec.dealt.width);
  part.kept = 0;
  for (std::size_t i = 0; i < n; ++part.kept) {
    const auto word = static_cast<WordId>(sorted[i] >> 32);
    std::size_t j = i + 1;
    while (j < n && static_cast<WordId>(sorted[j] >> 32) == word) ++j;
    met[static_cast<std::uint32_t>(sorted[i])] = FirstMet{word, static_cast<std::uint32_t>(j - i)};
    i = j;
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
  // in one bucket, and lie together. The pair context owns it.
  static std::uint64_t OwnerOf(const Trio& t) { return KeyOf(t.w1, t.w2); }
  static constexpr bool kNarrowOwners = false;
  // Packed trios are counted by sorting them: a bucket's own memory and
  // room for as many records again, and no tables but for a long
  // context's words.
  static constexpr bool kSortsRecords = std::is_same_v<Trios, PackedTrios>;
  static void SortBucket(Model& model, std::size_t b, PodView<Stored>& records, const Codec& codec,
                         const HashKeys& keys, CountedBucket& scratch) {
    if constexpr (kSortsRecords) SortAndFileBucket(*model.pairs, b, records, codec, keys, scratch);
  }
  static void SortPart(IndexedPart& part, TrioParts& cut, std::size_t p, Stored* records, std::size_t n,
                       std::size_t b, const std::uint32_t* from, const Codec& codec, const HashKeys& keys,
                       CountedBucket& scratch) {
    if constexpr (kSortsRecords) {
      if (cut.GroupOf(p) != kNoGroup) return SortHeavyPart(part, cut, p, records, n, from, codec, scratch);
      SortRangePart(part, records, n, b, codec, keys, scratch);
    }
  }
  // A hub word's bucket is counted in parts (TrioCut): a context lies whole
  // in one part, but for a heavy one.
  static constexpr bool kParts = true;
  // Sorted, a large bucket needs parts only where it would keep one core
  // busy past the rest. Counted in tables, it is counted fastest in parts,
  // wherever it starts: its contexts are sorted by second word part by
  // part, in the cache.
  static constexpr bool kPartsOnlyForBalance = kSortsRecords;
  // A hub's parts are put together beside the other buckets' counting.
  static constexpr bool kHubsAlone = false;
  using Cut = TrioCut<Codec>;
  static Cut PartCut(const PodView<Stored>& records, std::size_t b, unsigned bits, const HashKeys& keys,
                     std::size_t words, const Codec& codec) {
    return MakeCut(records, b, bits, keys, words, codec);
  }
  using Part = IndexedPart;
  static void KeepPart(IndexedPart& part, TrioParts& cut, std::size_t p, Successor* lists, CountedBucket& counted) {
    if (cut.GroupOf(p) != kNoGroup) return KeepHeavyPart(part, cut, p, lists, counted);
    IndexPart(part, lists, counted);
  }
  static WordId WordOf(const Trio& t) { return t.w3; }

  static void StartLists(Model& model, const DealtBuckets& dealt) {
    model.pairs = SecondOrderStore(new SecondOrder, [](SecondOrder* p) { delete p; });
    model.pairs->runs.assign_zeroed(model.words.words.size());
    model.pairs->buckets.resize(std::size_t{1} << dealt.bits);
    model.pairs->dealt = dealt;
  }

  static void StoreBucket(Model& model, std::size_t b, CountedBucket& counted) {
    IndexContexts(*model.pairs, b, counted.lists, *counted.owner_keys, counted.spans, counted);
  }

  // The range parts' lists one after another, in the memory that held the
  // parts (`lists`, whose parts lie in it in order, each in no more room
  // than its records took: every move is down), the heavy contexts' lists
  // after them, then every first word's contexts: each range part's in part
  // order, the heavy ones merged in by second word. A first word's run
  // counts its contexts first: all of them are in this bucket, so no other
  // worker touches it.
  static void StoreParts(Model& model, std::size_t b, std::vector<IndexedPart>& parts, TrioParts& cut,
                         PodView<Successor>& lists, std::size_t, CountedBucket& scratch) {
    SecondOrder& pairs = *model.pairs;
    std::vector<WordId>& firsts = scratch.numbers;  // the first words, in order of first sight
    std::vector<std::uint32_t>& first_list = scratch.cursor;  // each range part's first list's number
    std::vector<std::uint32_t>& starts = scratch.starts;      // where each kept list now starts
    firsts.clear();
    first_list.resize(cut.ranges);
    starts.clear();
    auto count_in = [&](WordId w1, std::uint32_t n) {
      ContextRun& run = pairs.runs[w1];
      if (run.n == 0) firsts.push_back(w1);
      run.n += n;
    };
    std::uint32_t kept = 0;
    std::size_t contexts = cut.heavy.size();
    for (std::size_t p = 0; p < cut.ranges; ++p) {
      const IndexedPart& part = parts[p];
      std::memmove(lists.data() + kept, part.thirds, std::size_t{part.kept} * sizeof(Successor));
      first_list[p] = static_cast<std::uint32_t>(starts.size());
      for (const std::uint32_t start : part.starts) starts.push_back(kept + start);
      kept += part.kept;
      contexts += part.contexts.size();
      for (const PartGroup& group : part.groups) count_in(group.w1, group.n);
    }
    for (const HeavyContext& h : cut.heavy) count_in(h.w1, 1);
    PlaceRuns(pairs, b, firsts);
    // The heavy contexts' lists, read out straight after the range parts'
    // (the parts' own records are no longer read); a list its context
    // holds is read out and left behind.
    std::vector<std::uint32_t> entries(cut.heavy.size(), 0);
    std::size_t heavy_entries = 0;
    for (std::size_t h = 0; h < cut.heavy.size(); ++h) {
      for (std::uint32_t q = 0; q < cut.heavy[h].ways; ++q) entries[h] += parts[cut.heavy[h].first_part + q].kept;
      heavy_entries += entries[h];
    }
    const std::size_t size =
        kept + heavy_entries + RoomOfStarts(starts.size() + cut.heavy.size()) + RoomOfContexts(contexts);
    EnsureRoom(lists, size, pairs.buckets[b].own);
    lists.resize_for_overwrite(size);
    std::vector<NWord> heavy(cut.heavy.size());
    for (std::size_t h = 0; h < cut.heavy.size(); ++h) {
      Successor* list = lists.data() + kept;
      const std::uint32_t count = ReadOutHeavy(cut.met[h], list);
      if (HeldInContext(entries[h], count, list->word)) {
        heavy[h] = NWord{cut.heavy[h].w2, kOnceThird | list->word};
        continue;
      }
      heavy[h] = NWord{cut.heavy[h].w2, static_cast<std::uint32_t>(starts.size())};
      starts.push_back(kept);
      kept += entries[h];
    }
    NWord* out = PlaceStarts(lists, kept, starts);
    for (std::size_t p = 0; p < cut.ranges; ++p) {
      IndexedPart& part = parts[p];
      for (const PartGroup& group : part.groups) {
        ContextRun& run = pairs.runs[group.w1];
        for (std::uint32_t j = group.begin; j < group.begin + group.n; ++j) {
          NWord context = part.contexts[j];
          if (!(context.third & kOnceThird)) context.third += first_list[p];
          out[run.begin + run.n++] = context;
        }
      }
    }
    // A first word's heavy contexts (together, by second word) merged into
    // its run from the back, into the room left for them.
    for (std::size_t h = 0, e = 0; h < cut.heavy.size(); h = e) {
      while (e < cut.heavy.size() && cut.heavy[e].w1 == cut.heavy[h].w1) ++e;
      ContextRun& run = pairs.runs[cut.heavy[h].w1];
      NWord* const ctx = out + run.begin;
      std::size_t i = run.n, j = e - h, k = run.n + (e - h);
      while (j > 0) ctx[--k] = (i > 0 && ctx[i - 1].word > heavy[h + j - 1].word) ? ctx[--i] : heavy[h + --j];
      run.n += static_cast<std::uint32_t>(e - h);
    }
    for (IndexedPart& part : parts) part = IndexedPart{};
    FileBucket(pairs, b, lists, kept, starts.size(), contexts);
  }
};

}  // namespace

Model BuildModel(Corpus& corpus, const BuildPlan& plan) {
  return BuildChain(corpus, plan, [&](Model& model, std::vector<TokenPiece>& pieces, const DealtBuckets& dealt,
                                      std::uint64_t) {
    if (plan.packing != Packing::kNever && PackedTrios::Fits(dealt))
      return DealAndCount<SecondOrderChain<PackedTrios>>(model, pieces, dealt, plan, corpus.bytes);
    DealAndCount<SecondOrderChain<WholeRecords<Trio>>>(model, pieces, dealt, plan, corpus.bytes);
  });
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
