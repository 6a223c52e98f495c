#include "second_order/pairs.h"

#include <cstdlib>

#include "common/succ.h"

namespace {

struct NWordSecond {
  const PodVec<NWord>* nwords;
  std::uint32_t operator()(std::uint32_t id) const { return (*nwords)[id].word; }
};

struct NProbWord {
  const PodVec<Prob>* nprobs;
  std::uint32_t operator()(std::uint32_t id) const { return (*nprobs)[id].word; }
};

NWordId LinkNWord(HashTable& table, WordId word1, const NWord& nword) {
  const auto id = static_cast<NWordId>(table.nwords.size());
  table.nwords.push_back(nword);
  table.nwords[id].next = kNone;
  Word& w = table.words[word1];
  if (w.nwords == kNone) {
    w.nwords = id;
  } else {
    table.nwords[w.nlast].next = id;
  }
  w.nlast = id;
  return id;
}

std::uint32_t LinkNProb(HashTable& table, NWordId nword, const Prob& prob) {
  const auto id = static_cast<std::uint32_t>(table.nprobs.size());
  table.nprobs.push_back(prob);
  table.nprobs[id].next = kNone;
  NWord& nw = table.nwords[nword];
  if (nw.probs == kNone) {
    nw.probs = id;
  } else {
    table.nprobs[nw.last].next = id;
  }
  nw.last = id;
  return id;
}

// The pair context (w1, w2), created on first sight.
NWordId InternNWord(HashTable& table, WordId w1, WordId w2) {
  GrowPairIndex(table.nword_index, NWordSecond{&table.nwords});
  PairSlot& slot = ProbePair(table.nword_index, w1, w2, NWordSecond{&table.nwords});
  if (slot.id == kPairEmpty) {
    slot.a = w1;
    slot.id = LinkNWord(table, w1, CreatNWord(w2));
    ++table.nword_index.used;
  }
  return slot.id;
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
  slot.a = word1;
  slot.id = id;
  ++table.nword_index.used;
  return id;
}

std::uint32_t FindNProb(const HashTable& table, NWordId nword, WordId word3) {
  if (table.frozen) {
    for (std::uint32_t p = table.nwords[nword].probs; p != kNone; p = table.nprobs[p].next)
      if (table.nprobs[p].word == word3) return p;
    return kNone;
  }
  const std::uint32_t id = FindPair(table.nprob_index, nword, word3, NProbWord{&table.nprobs});
  return id == kPairEmpty ? kNone : id;
}

std::uint32_t AddNProb(HashTable& table, NWordId nword, const Prob& prob) {
  GrowPairIndex(table.nprob_index, NProbWord{&table.nprobs});
  PairSlot& slot = ProbePair(table.nprob_index, nword, prob.word, NProbWord{&table.nprobs});
  const std::uint32_t id = LinkNProb(table, nword, prob);
  slot.a = nword;
  slot.id = id;
  ++table.nprob_index.used;
  return id;
}

void EvalTrioIds(HashTable& table, WordId w1, WordId w2, WordId w3) {
  const NWordId nw = InternNWord(table, w1, w2);
  GrowPairIndex(table.nprob_index, NProbWord{&table.nprobs});
  PairSlot& slot = ProbePair(table.nprob_index, nw, w3, NProbWord{&table.nprobs});
  if (slot.id == kPairEmpty) {
    slot.a = nw;
    slot.id = LinkNProb(table, nw, CreatProb(w3));
    ++table.nprob_index.used;
  }
  ++table.nprobs[slot.id].count;
  ++table.nwords[nw].count;
}

void EvalTrio(std::string_view text1, std::string_view text2, std::string_view text3,
              HashTable& table) {
  const WordId w1 = InternWord(table, text1);
  const WordId w2 = InternWord(table, text2);
  const WordId w3 = InternWord(table, text3);
  EvalTrioIds(table, w1, w2, w3);
}

WordId GetThirdWord(const HashTable& table, WordId word1, WordId word2) {
  const auto r = static_cast<std::uint32_t>(std::rand());
  const std::uint32_t id = FindPair(table.nword_index, word1, word2, NWordSecond{&table.nwords});
  if (id == kPairEmpty) return kNone;
  const NWord& nw = table.nwords[id];
  if (nw.count == 0) return kNone;
  return PickByCount(table.nprobs, table.ncum, table.frozen, nw.probs, nw.last, r % nw.count);
}

void FreezeContexts(HashTable& table) {
  FreePairIndex(table.nprob_index);
  CompactLists(table.nprobs, table.ncum, table.nwords);
  FreezeSuccessors(table);
}
