#include "second_order/pairs.h"

#include <cstdlib>

#include "common/succ.h"

namespace {

struct NWordSecond {
  const PodVec<NWord>* nwords;
  std::uint32_t operator()(std::uint32_t id) const { return (*nwords)[id].word; }
  const void* At(std::uint32_t id) const { return &(*nwords)[id]; }
};

struct NProbWord {
  const PodVec<Prob>* nprobs;
  std::uint32_t operator()(std::uint32_t id) const { return (*nprobs)[id].word; }
  const void* At(std::uint32_t id) const { return &(*nprobs)[id]; }
};

NWordId LinkNWord(HashTable& table, WordId word1, const NWord& nword) {
  Word& w = table.words[word1];
  return AppendLinked(table.nwords, nword, w.nwords, w.nlast);
}

std::uint32_t LinkNProb(HashTable& table, NWordId nword, const Prob& prob) {
  NWord& nw = table.nwords[nword];
  return AppendLinked(table.nprobs, prob, nw.probs, nw.last);
}

void IndexNProb(HashTable& table, NWordId nword, std::uint32_t prob) {
  GrowPairIndex(table.nprob_index, NProbWord{&table.nprobs});
  PairSlot& slot = ProbePair(table.nprob_index, nword, table.nprobs[prob].word, NProbWord{&table.nprobs});
  FillPair(table.nprob_index, slot, nword, prob);
}

bool Indexed(const HashTable& table, NWordId nword) {
  return !table.frozen && table.nwords[nword].count > kWalkFind;
}

// The pair context (w1, w2), created on first sight; the index has room.
NWordId InternNWord(HashTable& table, WordId w1, WordId w2) {
  PairSlot& slot = ProbePair(table.nword_index, w1, w2, NWordSecond{&table.nwords});
  if (slot.id == kPairEmpty) FillPair(table.nword_index, slot, w1, LinkNWord(table, w1, CreatNWord(w2)));
  return slot.id;
}

// Counts w3 after the pair nword: one more triple.
void EvalThird(HashTable& table, NWordId nword, WordId w3) {
  std::uint32_t p = FindNProb(table, nword, w3);
  if (p == kNone) {
    p = LinkNProb(table, nword, CreatProb(w3));
    if (Indexed(table, nword)) IndexNProb(table, nword, p);
  }
  ++table.nprobs[p].count;
  // A pair that becomes busy has its whole list indexed, once.
  if (++table.nwords[nword].count == kWalkFind + 1)
    for (std::uint32_t q = table.nwords[nword].probs; q != kNone; q = table.nprobs[q].next)
      IndexNProb(table, nword, q);
}

}  // namespace

NWordId FindNWord(const HashTable& table, WordId word1, std::string_view text2) {
  const WordId w2 = FindWord(table, text2);
  if (w2 == kNone) return kNone;
  const std::uint32_t id = FindPair(table.nword_index, word1, w2, NWordSecond{&table.nwords});
  return id == kPairEmpty ? kNone : id;
}

NWordId AddNWord(HashTable& table, WordId word1, const NWord& nword) {
  GrowPairIndex(table.nword_index, NWordSecond{&table.nwords});
  PairSlot& slot = ProbePair(table.nword_index, word1, nword.word, NWordSecond{&table.nwords});
  const NWordId id = LinkNWord(table, word1, nword);
  FillPair(table.nword_index, slot, word1, id);
  return id;
}

std::uint32_t FindNProb(const HashTable& table, NWordId nword, WordId word3) {
  if (Indexed(table, nword)) {
    const std::uint32_t id = FindPair(table.nprob_index, nword, word3, NProbWord{&table.nprobs});
    return id == kPairEmpty ? kNone : id;
  }
  for (std::uint32_t p = table.nwords[nword].probs; p != kNone; p = table.nprobs[p].next)
    if (table.nprobs[p].word == word3) return p;
  return kNone;
}

std::uint32_t AddNProb(HashTable& table, NWordId nword, const Prob& prob) {
  const std::uint32_t id = LinkNProb(table, nword, prob);
  if (Indexed(table, nword)) IndexNProb(table, nword, id);
  return id;
}

void EvalTrioIds(HashTable& table, WordId w1, WordId w2, WordId w3) {
  GrowPairIndex(table.nword_index, NWordSecond{&table.nwords});
  EvalThird(table, InternNWord(table, w1, w2), w3);
}

void EvalTrioChain(HashTable& table, WordId w1, WordId w2, const WordId* ids, std::size_t n) {
  // seq is w1, w2, ids...: triple i is (seq[i], seq[i + 1], seq[i + 2]).
  auto seq = [&](std::size_t i) { return i == 0 ? w1 : i == 1 ? w2 : ids[i - 2]; };
  GrowPairIndex(table.nword_index, NWordSecond{&table.nwords}, n);
  // Fetch ahead each pair's slot, the context it names and the first word's
  // last context (where a new one is linked); resolve the contexts in order;
  // fetch each context's list or index slot; then count the thirds in order.
  for (std::size_t i = 0; i < n; ++i) PrefetchPair(table.nword_index, seq(i), seq(i + 1));
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint32_t hint = FirstPairCandidate(table.nword_index, seq(i), seq(i + 1));
    if (hint != kPairEmpty) __builtin_prefetch(&table.nwords[hint]);
    const std::uint32_t tail = table.words[seq(i)].nlast;
    if (tail != kNone) __builtin_prefetch(&table.nwords[tail]);
  }
  NWordId contexts[kBatch];
  for (std::size_t i = 0; i < n; ++i) contexts[i] = InternNWord(table, seq(i), seq(i + 1));
  for (std::size_t i = 0; i < n; ++i) {
    const NWord& nw = table.nwords[contexts[i]];
    if (nw.count > kWalkFind) {
      PrefetchPair(table.nprob_index, contexts[i], ids[i]);
    } else if (nw.probs != kNone) {
      __builtin_prefetch(&table.nprobs[nw.probs]);
      __builtin_prefetch(&table.nprobs[nw.last]);
    }
  }
  for (std::size_t i = 0; i < n; ++i) EvalThird(table, contexts[i], ids[i]);
}

void EvalTrio(std::string_view text1, std::string_view text2, std::string_view text3,
              HashTable& table) {
  const WordId w1 = InternWord(table, text1);
  const WordId w2 = InternWord(table, text2);
  const WordId w3 = InternWord(table, text3);
  EvalTrioIds(table, w1, w2, w3);
}

WordId GetThirdWord(HashTable& table, WordId word1, WordId word2) {
  const auto r = static_cast<std::uint32_t>(std::rand());
  const std::uint32_t id = FindPair(table.nword_index, word1, word2, NWordSecond{&table.nwords});
  if (id == kPairEmpty) return kNone;
  const NWord& nw = table.nwords[id];
  if (nw.count == 0) return kNone;
  return PickByCount(table.nprobs, table.ndraws, nw.probs, nw.count, r % nw.count);
}

void FreezeContexts(HashTable& table) {
  FreePairIndex(table.nprob_index);
  BuildDrawCache(table.nprobs, table.ndraws, table.nwords);
  FreezeSuccessors(table);
}
