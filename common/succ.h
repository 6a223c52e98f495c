// First-order successor lists and the weighted choice shared by both chain
// orders. A Word's list starts at Word::probs, holds each successor once
// with its count, in order of first occurrence, and its counts add up to
// Word::count. Records are indexes into HashTable::probs.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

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

// Records the pairs (first, ids[0]), (ids[0], ids[1]), .., in that order,
// exactly as EvalPairIds would, fetching their memory ahead. n <= kBatch.
void EvalPairChain(HashTable& table, WordId first, const WordId* ids, std::size_t n);

// Lists whose counts add up to at most this are drawn from by walking them.
inline constexpr std::uint32_t kWalkDraw = 16;

// The entry that r in 0 .. total - 1 picks from the list at head, whose
// counts add up to total: the first whose running count passes r, as a walk
// subtracting counts from r finds it. kNone for an empty list or r past the
// total. Long lists are searched in the cache, laid out there on first use.
WordId PickByCount(const PodVec<Prob>& probs, DrawCache& cache, std::uint32_t head,
                   std::uint32_t total, std::uint32_t r);

// Keys of DrawCache::spans: (list head, 0).
struct SpanKeys {
  std::uint32_t operator()(std::uint32_t) const { return 0; }
  const void* At(std::uint32_t) const { return nullptr; }
};

// The span of the list at head, or kNone.
inline std::uint32_t FindSpan(const DrawCache& cache, std::uint32_t head) {
  const std::uint32_t at = FindPair(cache.spans, head, 0, SpanKeys{});
  return at == kPairEmpty ? kNone : at;
}

// Appends a span of n entries for the list at head; returns where it starts.
inline std::uint32_t AddSpan(DrawCache& cache, std::uint32_t head, std::uint32_t n) {
  GrowPairIndex(cache.spans, SpanKeys{});
  PairSlot& slot = ProbePair(cache.spans, head, 0, SpanKeys{});
  const auto at = static_cast<std::uint32_t>(cache.cum.size());
  FillPair(cache.spans, slot, head, at);
  cache.cum.push_back(n);
  cache.word.push_back(kNone);
  return at;
}

// Reads whole lists of owners, each one whose owner want(o) accepts, and
// hands each to done(o, entries, n) with its entries in list order. Sixteen
// lists are walked side by side: their entries lie scattered, and the
// walks' fetches overlap instead of waiting one after the other. Lists are
// handed over as they complete, not in owner order.
template <class Owner, class Want, class Done>
void WalkListsSideBySide(const PodVec<Prob>& probs, PodVec<Owner>& owners, Want want, Done done) {
  struct Lane {
    Owner* owner = nullptr;
    std::uint32_t p = kNone;
    std::vector<Prob> entries;
  };
  constexpr int kLanes = 16;
  Lane lanes[kLanes];
  std::size_t next = 0;
  auto refill = [&](Lane& lane) {
    lane.owner = nullptr;
    while (next < owners.size()) {
      Owner& o = owners[next++];
      if (o.probs == kNone || !want(o)) continue;
      lane.owner = &o;
      lane.p = o.probs;
      lane.entries.clear();
      __builtin_prefetch(&probs[lane.p]);
      return true;
    }
    return false;
  };
  int active = 0;
  for (Lane& lane : lanes) active += refill(lane);
  while (active > 0) {
    for (Lane& lane : lanes) {
      if (lane.owner == nullptr) continue;
      const Prob& entry = probs[lane.p];
      if (entry.next != kNone) __builtin_prefetch(&probs[entry.next]);
      lane.entries.push_back(entry);
      lane.p = entry.next;
      if (lane.p != kNone) continue;
      done(*lane.owner, lane.entries.data(), lane.entries.size());
      if (!refill(lane)) --active;
    }
  }
}

// Lays out in cache the running totals of every list of owners whose counts
// add up to more than kWalkDraw, so that no draw ever walks a long list.
template <class Owner>
void BuildDrawCache(const PodVec<Prob>& probs, DrawCache& cache, PodVec<Owner>& owners) {
  WalkListsSideBySide(
      probs, owners,
      [&](const Owner& o) { return o.count > kWalkDraw && FindSpan(cache, o.probs) == kNone; },
      [&](const Owner& o, const Prob* entries, std::size_t n) {
        AddSpan(cache, o.probs, static_cast<std::uint32_t>(n));
        std::uint32_t running = 0;
        for (std::size_t i = 0; i < n; ++i) {
          running += entries[i].count;
          cache.cum.push_back(running);
          cache.word.push_back(entries[i].word);
        }
      });
}

// Draws one rand() value and picks a successor of word by count: kNone when
// the word has no successors.
WordId GetNextWord(HashTable& table, WordId word);

// Ends the statistics (first order): frees prob_index and lays the long
// lists' running totals out in draws. Recording pairs after this is not
// allowed.
void FreezeSuccessors(HashTable& table);
