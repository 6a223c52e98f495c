// The second-order count: the pair that opens a body, then every run of
// three consecutive tokens, the last with the end word, counted per pair
// context in order of first occurrence and laid out for drawing. No pair or
// triple spans two bodies.
#include <cassert>

#include "common/count.h"
#include "common/succ.h"
#include "common/variant.h"
#include "second_order/pairs.h"

const char kProgramName[] = "gabblor2";
const char kNoTextReason[] = "the input files hold no SPACE-ended word";

namespace {

struct Trio {
  WordId w1, w2, w3;
};

// A body with tokens t1 .. tk (k >= 1) records the pair (start, t1) and the
// triples (start, t1, t2), .., (tk-1, tk, end); a body without tokens
// records nothing. This cuts the triples; OpeningsOf finds the pairs.
struct CutTrios {
  WordId start, end;
  template <class Emit>
  void operator()(const ChainState& entry, const PodVec<WordId>& ids, Emit emit) const {
    unsigned n = entry.n;
    WordId w1 = n == 1 ? start : entry.w1, w2 = entry.w2;
    for (const WordId id : ids) {
      if (id == kBodyEnd) {
        if (n >= 1) emit(Trio{w1, w2, end}, PairHash(w1, w2));
        n = 0;
      } else if (n == 0) {
        w1 = start;
        w2 = id;
        n = 1;
      } else {
        emit(Trio{w1, w2, id}, PairHash(w1, w2));
        w1 = w2;
        w2 = id;
        n = 2;
      }
    }
  }
};

// The first token of every body that begins in the piece, in order.
std::vector<WordId> OpeningsOf(const ChainState& entry, const PodVec<WordId>& ids) {
  std::vector<WordId> out;
  bool at_start = entry.n == 0;
  for (const WordId id : ids) {
    if (at_start && id != kBodyEnd) out.push_back(id);
    at_start = id == kBodyEnd;
  }
  return out;
}

// One worker's counting state for a bucket: each pair context once, and
// each (context, third word) once with its count, in order of first
// occurrence.
struct TrioCounts {
  CountTable contexts;  // (w1, w2) -> context
  CountTable thirds;    // (context, w3) -> entry
  std::vector<WordId> first_words;   // by context
  std::vector<WordId> second_words;  // by context
  PodVec<Prob> entries;
};

CountSlot& FindNWord(TrioCounts& counts, WordId w1, WordId w2) {
  return ProbeCount(counts.contexts, KeyOf(w1, w2));
}

std::uint32_t AddNWord(TrioCounts& counts, CountSlot& slot, WordId w1, WordId w2) {
  assert(slot.key == kFreeKey);
  const auto id = static_cast<std::uint32_t>(counts.first_words.size());
  counts.first_words.push_back(w1);
  counts.second_words.push_back(w2);
  slot = CountSlot{KeyOf(w1, w2), id};
  CountAdded(counts.contexts);
  return id;
}

CountSlot& FindNProb(TrioCounts& counts, std::uint32_t context, WordId w3) {
  return ProbeCount(counts.thirds, KeyOf(context, w3));
}

std::uint32_t AddNProb(TrioCounts& counts, CountSlot& slot, std::uint32_t context, WordId w3) {
  assert(slot.key == kFreeKey);
  const auto id = static_cast<std::uint32_t>(counts.entries.size());
  counts.entries.push_back(CreatProb(context, w3));
  slot = CountSlot{KeyOf(context, w3), id};
  CountAdded(counts.thirds);
  return id;
}

// Records that w3 followed the pair (w1, w2).
void EvalTrio(TrioCounts& counts, WordId w1, WordId w2, WordId w3) {
  CountSlot& context_slot = FindNWord(counts, w1, w2);
  const std::uint32_t context =
      context_slot.key != kFreeKey ? context_slot.value : AddNWord(counts, context_slot, w1, w2);
  CountSlot& third_slot = FindNProb(counts, context, w3);
  const std::uint32_t entry = third_slot.key != kFreeKey ? third_slot.value : AddNProb(counts, third_slot, context, w3);
  ++counts.entries[entry].count;
}

void CountBucket(ContextBucket& bucket, PodVec<Trio>& trios, TrioCounts& counts, std::vector<ListSpan>& spans) {
  // As many keys as records at most: the tables of a bucket of the usual
  // size never grow; a busy bucket's grow as it needs.
  ResetCountTable(counts.contexts, std::min<std::size_t>(trios.size(), kCountTableStart));
  ResetCountTable(counts.thirds, std::min<std::size_t>(trios.size(), kCountTableStart));
  counts.first_words.clear();
  counts.second_words.clear();
  counts.entries.resize_for_overwrite(0);
  for (const Trio& t : trios) EvalTrio(counts, t.w1, t.w2, t.w3);
  bucket.thirds = trios.TakeAs<Successor>();  // no more than a record per third word
  LayOutLists(counts.entries.data(), counts.entries.size(), counts.first_words.size(), bucket.thirds, spans);
  IndexContexts(bucket, counts.first_words, counts.second_words, spans);
}

// The start token's list: the openings of every body, in corpus order.
void CountOpenings(HashTable& table, const std::vector<std::vector<WordId>>& openings) {
  FirstOrder& succ = *table.succ;
  const WordId start = table.start_word;
  CountTable seen;
  ResetCountTable(seen, 64);
  PodVec<Prob> entries;
  for (const std::vector<WordId>& piece : openings)
    for (const WordId t : piece) {
      CountSlot& slot = ProbeCount(seen, t);
      std::uint32_t entry = slot.value;
      if (slot.key == kFreeKey) {
        entry = static_cast<std::uint32_t>(entries.size());
        slot = CountSlot{t, entry};
        entries.push_back(CreatProb(0, t));
        CountAdded(seen);  // may move the slots
      }
      ++entries[entry].count;
    }
  succ.lists.resize_zeroed(start + 1);
  succ.store.resize(1);
  std::vector<ListSpan> spans;
  LayOutLists(entries.data(), entries.size(), entries.empty() ? 0 : 1, succ.store[0], spans);
  if (!spans.empty()) succ.lists[start] = SuccList{succ.store[0].data(), spans[0].n, spans[0].count};
}

}  // namespace

void DoStats(Corpus& corpus, HashTable& table, const BuildPlan& plan) {
  std::vector<TokenPiece> pieces = InternCorpus(corpus, table, plan);
  {
    const std::vector<ChainState> entry = EntryStates(pieces);
    std::vector<std::vector<WordId>> openings(pieces.size());
    ForEachPiece(plan.threads, pieces.size(),
                 [&](unsigned, std::size_t p) { openings[p] = OpeningsOf(entry[p], pieces[p].ids); });
    table.succ = std::make_shared<FirstOrder>();
    CountOpenings(table, openings);
  }
  Partition<Trio> partition =
      PartitionRecords<Trio>(pieces, plan, CutTrios{table.start_word, table.words.end_word});
  pieces.clear();
  table.pairs = std::make_shared<SecondOrder>();
  SecondOrder& pairs = *table.pairs;
  pairs.bits = partition.bits;
  pairs.buckets.resize(partition.buckets.size());
  std::vector<TrioCounts> counts(plan.threads);
  std::vector<std::vector<ListSpan>> spans(plan.threads);
  CountBuckets(partition, plan, [&](unsigned worker, std::size_t b, PodVec<Trio>& trios) {
    CountBucket(pairs.buckets[b], trios, counts[worker], spans[worker]);
  });
}
