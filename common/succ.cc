#include "common/succ.h"

#include <algorithm>
#include <cstdlib>

namespace {

struct ProbWord {
  const PodVec<Prob>* probs;
  std::uint32_t operator()(std::uint32_t id) const { return (*probs)[id].word; }
};

// Appends prob to word's list and returns its index; the index is the
// caller's business.
std::uint32_t LinkProb(HashTable& table, WordId word, const Prob& prob) {
  const auto id = static_cast<std::uint32_t>(table.probs.size());
  table.probs.push_back(prob);
  table.probs[id].next = kNone;
  Word& w = table.words[word];
  if (w.probs == kNone) {
    w.probs = id;
  } else {
    table.probs[w.last].next = id;
  }
  w.last = id;
  return id;
}

}  // namespace

std::uint32_t FindProb(const HashTable& table, WordId word, WordId successor) {
  if (table.frozen) {
    const Word& w = table.words[word];
    for (std::uint32_t p = w.probs; p != kNone; p = table.probs[p].next)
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
  slot.a = word;
  slot.id = id;
  ++table.prob_index.used;
  return id;
}

void EvalPairIds(HashTable& table, WordId w1, WordId w2) {
  GrowPairIndex(table.prob_index, ProbWord{&table.probs});
  PairSlot& slot = ProbePair(table.prob_index, w1, w2, ProbWord{&table.probs});
  if (slot.id == kPairEmpty) {
    slot.a = w1;
    slot.id = LinkProb(table, w1, CreatProb(w2));
    ++table.prob_index.used;
  }
  ++table.probs[slot.id].count;
  ++table.words[w1].count;
}

void EvalPair(std::string_view text1, std::string_view text2, HashTable& table) {
  const WordId w1 = InternWord(table, text1);
  const WordId w2 = InternWord(table, text2);
  EvalPairIds(table, w1, w2);
}

WordId PickByCount(const PodVec<Prob>& probs, const PodVec<std::uint32_t>& cum,
                   bool frozen, std::uint32_t head, std::uint32_t last,
                   std::uint32_t r) {
  if (head == kNone) return kNone;
  if (frozen && last - head >= 8) {
    const std::uint32_t* first = cum.data() + head;
    const std::uint32_t* end = cum.data() + last + 1;
    const std::uint32_t* at = std::upper_bound(first, end, r);
    return at == end ? kNone : probs[head + (at - first)].word;
  }
  // Short or still linked: the walk by subtraction, entry by entry.
  std::int64_t left = r;
  for (std::uint32_t p = head; p != kNone; p = probs[p].next) {
    left -= probs[p].count;
    if (left < 0) return probs[p].word;
  }
  return kNone;
}

WordId GetNextWord(const HashTable& table, WordId word) {
  const auto r = static_cast<std::uint32_t>(std::rand());
  const Word& w = table.words[word];
  if (w.count == 0) return kNone;
  return PickByCount(table.probs, table.cum, table.frozen, w.probs, w.last, r % w.count);
}

void FreezeSuccessors(HashTable& table) {
  FreePairIndex(table.prob_index);
  CompactLists(table.probs, table.cum, table.words);
  table.frozen = true;
}
