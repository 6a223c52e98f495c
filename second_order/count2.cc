// The second-order chain's build: the pair that opens a body, then every
// run of three consecutive tokens, the last with the end word, counted per
// pair context in order of first occurrence and laid out for drawing. No
// pair or triple spans two bodies.
#include <algorithm>
#include <cstring>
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

// Sorts a first word's contexts by second word: most words begin a few
// pairs, which an insertion sort orders fastest; a hub's many go through a
// radix sort, a byte of the key a pass, in linear time (`spare` is room for
// as many).
void SortBySecondWord(KeyIndex* group, std::size_t n, std::vector<KeyIndex>& spare) {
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
  for (unsigned shift = 0; shift < 32; shift += 8) {
    std::size_t at[257] = {};
    for (std::size_t i = 0; i < n; ++i) ++at[((from[i].key >> shift) & 0xFF) + 1];
    if (at[((from[0].key >> shift) & 0xFF) + 1] == n) continue;  // one value of this byte: nothing moves
    for (unsigned d = 0; d < 256; ++d) at[d + 1] += at[d];
    for (std::size_t i = 0; i < n; ++i) to[at[(from[i].key >> shift) & 0xFF]++] = from[i];
    std::swap(from, to);
  }
  if (from != group) std::memcpy(group, from, n * sizeof(KeyIndex));
}

}  // namespace

void IndexContexts(SecondOrder& pairs, std::size_t b, PodVec<Successor>& lists,
                   const std::vector<std::uint64_t>& owner_keys, const std::vector<ListSpan>& spans,
                   CountedBucket& scratch) {
  const std::size_t n = spans.size();
  // order[0 .. n): the contexts grouped by first word (the words in order
  // of first sight, a counting sort), each group sorted by second word;
  // where[c]: context c's one third word, or where its list starts once
  // the longer lists have moved down in place. They lie in
  // context order, so a move never reaches a list not yet read. A first
  // word's run counts its group while the groups are made: every context
  // of the word is in this bucket, so no other worker touches the run.
  std::vector<KeyIndex>& order = scratch.scratch;
  std::vector<WordId>& firsts = scratch.numbers;  // the first words, in order of first sight
  std::vector<std::uint32_t>& where = scratch.cursor;
  order.resize(n);
  where.resize(n);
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
  std::uint32_t at = 0;
  for (const WordId w1 : firsts) {
    ContextRun& run = pairs.runs[w1];
    run.bucket = static_cast<std::uint32_t>(b);
    run.begin = at;
    at += run.n;
    run.n = 0;
  }
  for (std::size_t c = 0; c < n; ++c) {
    ContextRun& run = run_of(c);
    order[run.begin + run.n++] = KeyIndex{static_cast<WordId>(owner_keys[c]), static_cast<std::uint32_t>(c)};
  }
  for (const WordId w1 : firsts) {
    const ContextRun& run = pairs.runs[w1];
    SortBySecondWord(order.data() + run.begin, run.n, scratch.spare);
  }
  std::uint32_t kept = 0;
  for (std::size_t c = 0; c < n; ++c) {
    const ListSpan& span = spans[c];
    if (span.n == 1) {
      where[c] = lists[span.begin].word;
    } else {
      std::memmove(lists.data() + kept, lists.data() + span.begin, span.n * sizeof(Successor));
      where[c] = kept;
      kept += span.n;
    }
  }
  // The contexts go after the kept lists, in the same memory when it has
  // room (it mostly has: a context holds no more than its records did).
  const std::size_t size = kept + (n * sizeof(NWord) + sizeof(Successor) - 1) / sizeof(Successor);
  lists.reserve(size);
  lists.resize_for_overwrite(size);
  NWord* out = reinterpret_cast<NWord*>(lists.data() + kept);
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint32_t c = order[i].index;
    const ListSpan& span = spans[c];
    out[i] = NWord{static_cast<WordId>(order[i].key), where[c], span.n == 1 ? kOneThird | span.count : span.n};
  }
  lists.shrink_to_fit();
  ContextBucket& bucket = pairs.buckets[b];
  bucket.store = std::move(lists);
  bucket.thirds = kept;
  bucket.contexts = static_cast<std::uint32_t>(n);
}

namespace {

struct SecondOrderChain {
  using Record = Trio;

  // A body with tokens t1 .. tk (k >= 1) records the opening (end, start,
  // t1) and the triples (start, t1, t2), .., (tk-1, tk, end); a body without
  // tokens records nothing. At most a record per id.
  static void CutRecords(const ChainEnds& ends, const ChainState& entry, std::span<const WordId> ids,
                         PodVec<Trio>& out) {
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
  static std::uint64_t DealKeyOf(const Trio& t) { return t.w1; }
  static std::uint64_t OwnerOf(const Trio& t) { return KeyOf(t.w1, t.w2); }
  static constexpr bool kNarrowOwners = false;
  // A hub word's bucket is counted in parts by pair: each context, with its
  // whole list, lies in one part.
  static constexpr bool kParts = true;
  static std::uint64_t PartKeyOf(const Trio& t) { return KeyOf(t.w1, t.w2); }
  // A word's contexts are sorted by second word: the order they came in is
  // not kept.
  static constexpr bool kPartsKeepFirst = false;
  static WordId WordOf(const Trio& t) { return t.w3; }

  static void StartLists(Model& model, unsigned bits) {
    model.pairs = SecondOrderStore(new SecondOrder, [](SecondOrder* p) { delete p; });
    model.pairs->runs.resize_zeroed(model.words.words.size());
    model.pairs->buckets.resize(std::size_t{1} << bits);
  }

  static void StoreBucket(Model& model, std::size_t b, CountedBucket& counted) {
    IndexContexts(*model.pairs, b, counted.lists, *counted.owner_keys, counted.spans, counted);
  }

  // The parts' lists one after another, their contexts together, all in
  // the memory that held the parts (`lists`, whose parts lie in it in
  // order, each in no more room than its records took: every move is down).
  static void StoreParts(Model& model, std::size_t b, std::vector<CountedPart>& parts, PodVec<Successor>& lists,
                         std::size_t, CountedBucket& scratch) {
    std::size_t contexts = 0;
    for (const CountedPart& part : parts) contexts += part.spans.size();
    std::vector<std::uint64_t> owner_keys;
    owner_keys.reserve(contexts);
    std::vector<ListSpan>& spans = scratch.spans;
    spans.clear();
    spans.reserve(contexts);
    std::uint32_t at = 0;
    for (CountedPart& part : parts) {
      std::uint32_t n = 0;
      for (ListSpan span : part.spans) {
        n += span.n;
        span.begin += at;
        spans.push_back(span);
      }
      std::memmove(lists.data() + at, part.lists, std::size_t{n} * sizeof(Successor));
      at += n;
      owner_keys.insert(owner_keys.end(), part.owner_keys.begin(), part.owner_keys.end());
      part = CountedPart{};
    }
    lists.resize_for_overwrite(at);
    IndexContexts(*model.pairs, b, lists, owner_keys, spans, scratch);
  }
};

}  // namespace

Model BuildModel(Corpus& corpus, const BuildPlan& plan) { return BuildChain<SecondOrderChain>(corpus, plan); }

std::size_t ModelBytes(const Model& model) {
  std::size_t bytes = WordsBytes(model.words);
  if (!model.pairs) return bytes;
  const SecondOrder& pairs = *model.pairs;
  bytes += sizeof(SecondOrder) + pairs.runs.capacity() * sizeof(ContextRun) +
           pairs.buckets.capacity() * sizeof(ContextBucket);
  for (const ContextBucket& bucket : pairs.buckets) bytes += bucket.store.capacity() * sizeof(Successor);
  return bytes;
}
