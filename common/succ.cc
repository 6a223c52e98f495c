#include "common/succ.h"

#include <algorithm>
#include <cstdlib>

namespace {

struct ProbWord {
  const PodVec<Prob>* probs;
  std::uint32_t operator()(std::uint32_t id) const { return (*probs)[id].word; }
  const void* At(std::uint32_t id) const { return &(*probs)[id]; }
};

// Appends prob to word's list and returns its index; the index is the
// caller's business.
std::uint32_t LinkProb(HashTable& table, WordId word, const Prob& prob) {
  Word& w = table.words[word];
  return AppendLinked(table.probs, prob, w.probs, w.last);
}

}  // namespace

std::uint32_t FindProb(const HashTable& table, WordId word, WordId successor) {
  if (table.frozen) {
    for (std::uint32_t p = table.words[word].probs; p != kNone; p = table.probs[p].next)
      if (table.probs[p].word == successor) return p;
    return kNone;
  }
  const std::uint32_t id = FindPair(table.prob_index, word, successor, ProbWord{&table.probs});
  return id == kPairEmpty ? kNone : id;
}

std::uint32_t AddProb(HashTable& table, WordId word, const Prob& prob) {
  GrowPairIndex(table.prob_index, ProbWord{&table.probs});
  PairSlot& slot = ProbePair(table.prob_index, word, prob.word, ProbWord{&table.probs});
  const std::uint32_t id = LinkProb(table, word, prob);
  FillPair(table.prob_index, slot, word, id);
  return id;
}

void EvalPairIds(HashTable& table, WordId w1, WordId w2) {
  GrowPairIndex(table.prob_index, ProbWord{&table.probs});
  PairSlot& slot = ProbePair(table.prob_index, w1, w2, ProbWord{&table.probs});
  if (slot.id == kPairEmpty) FillPair(table.prob_index, slot, w1, LinkProb(table, w1, CreatProb(w2)));
  ++table.probs[slot.id].count;
  ++table.words[w1].count;
}

void EvalPairChain(HashTable& table, WordId first, const WordId* ids, std::size_t n) {
  GrowPairIndex(table.prob_index, ProbWord{&table.probs}, n);
  // Fetch ahead the slot, the entry it names, and the list's tail (where a
  // new successor is linked); then record in order.
  for (std::size_t i = 0; i < n; ++i) PrefetchPair(table.prob_index, i ? ids[i - 1] : first, ids[i]);
  for (std::size_t i = 0; i < n; ++i) {
    const WordId a = i ? ids[i - 1] : first;
    const std::uint32_t hint = FirstPairCandidate(table.prob_index, a, ids[i]);
    if (hint != kPairEmpty) __builtin_prefetch(&table.probs[hint]);
    const std::uint32_t tail = table.words[a].last;
    if (tail != kNone) __builtin_prefetch(&table.probs[tail]);
  }
  for (std::size_t i = 0; i < n; ++i) EvalPairIds(table, i ? ids[i - 1] : first, ids[i]);
}

void EvalPair(std::string_view text1, std::string_view text2, HashTable& table) {
  const WordId w1 = InternWord(table, text1);
  const WordId w2 = InternWord(table, text2);
  EvalPairIds(table, w1, w2);
}

WordId PickByCount(const PodVec<Prob>& probs, DrawCache& cache, std::uint32_t head,
                   std::uint32_t total, std::uint32_t r) {
  if (head == kNone) return kNone;
  if (total <= kWalkDraw) {
    std::int64_t left = r;
    for (std::uint32_t p = head; p != kNone; p = probs[p].next) {
      left -= probs[p].count;
      if (left < 0) return probs[p].word;
    }
    return kNone;
  }
  std::uint32_t at = FindSpan(cache, head);
  if (at == kNone) {  // not laid out at the freeze: a list drawn from while recording
    std::uint32_t n = 0;
    for (std::uint32_t p = head; p != kNone; p = probs[p].next) ++n;
    at = AddSpan(cache, head, n);
    std::uint32_t running = 0;
    for (std::uint32_t p = head; p != kNone; p = probs[p].next) {
      running += probs[p].count;
      cache.cum.push_back(running);
      cache.word.push_back(probs[p].word);
    }
  }
  const std::uint32_t* first = cache.cum.data() + at + 1;
  const std::uint32_t* end = first + cache.cum[at];
  const std::uint32_t* found = std::upper_bound(first, end, r);
  return found == end ? kNone : cache.word[at + 1 + (found - first)];
}

WordId GetNextWord(HashTable& table, WordId word) {
  const auto r = static_cast<std::uint32_t>(std::rand());
  const Word& w = table.words[word];
  if (w.count == 0) return kNone;
  return PickByCount(table.probs, table.draws, w.probs, w.count, r % w.count);
}

void FreezeSuccessors(HashTable& table) {
  FreePairIndex(table.prob_index);
  BuildDrawCache(table.probs, table.draws, table.words);
  table.frozen = true;
}
