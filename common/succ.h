// First-order successor lists and the weighted choice shared by both chain
// orders. A Word's list starts at Word::probs, holds each successor once
// with its count, in order of first occurrence, and its counts add up to
// Word::count. Records are indexes into HashTable::probs.
#pragma once

#include <cstdint>
#include <string_view>

#include "common/table.h"

inline Prob CreatProb(WordId word) { return Prob{0, kNone, word}; }

// The entry of word's list for successor, or kNone.
std::uint32_t FindProb(const HashTable& table, WordId word, WordId successor);

// Links prob at the tail of word's list; returns its index.
std::uint32_t AddProb(HashTable& table, WordId word, const Prob& prob);

// Records that text2 followed text1; kEndText as text2 records the end word.
// text1 is entered into the table before text2.
void EvalPair(std::string_view text1, std::string_view text2, HashTable& table);

// The same for words already in the table: the statistics passes' path.
void EvalPairIds(HashTable& table, WordId w1, WordId w2);

// The entry chosen by r in 0 .. total - 1 from the list head .. last: the
// first whose running count passes r; kNone for an empty list or an r past
// the total. Works on linked and on frozen lists alike.
WordId PickByCount(const PodVec<Prob>& probs, const PodVec<std::uint32_t>& cum,
                   bool frozen, std::uint32_t head, std::uint32_t last,
                   std::uint32_t r);

// Draws one rand() value and picks a successor of word by count: kNone when
// the word has no successors.
WordId GetNextWord(const HashTable& table, WordId word);

// Lays the lists of owners out contiguously in their order, rewriting each
// owner's probs/last, and fills cum with running counts.
template <class Owner>
void CompactLists(PodVec<Prob>& probs, PodVec<std::uint32_t>& cum, PodVec<Owner>& owners) {
  PodVec<Prob> packed;
  packed.reserve(probs.size());
  cum.clear_and_free();
  cum.reserve(probs.size());
  for (Owner& o : owners) {
    if (o.probs == kNone) continue;
    const auto head = static_cast<std::uint32_t>(packed.size());
    std::uint32_t total = 0;
    for (std::uint32_t p = o.probs; p != kNone; p = probs[p].next) {
      Prob entry = probs[p];
      total += entry.count;
      entry.next = static_cast<std::uint32_t>(packed.size() + 1);
      packed.push_back(entry);
      cum.push_back(total);
    }
    packed.back().next = kNone;
    o.probs = head;
    o.last = static_cast<std::uint32_t>(packed.size() - 1);
  }
  probs = std::move(packed);
}

// Ends the first-order statistics: frees prob_index and freezes the
// successor lists. Recording pairs after this is not allowed.
void FreezeSuccessors(HashTable& table);
