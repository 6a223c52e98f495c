// Pair contexts of the second-order chain. For every ordered pair of
// consecutive tokens (w1, w2) one NWord, kept in w1's list (Word::nwords),
// counts the tokens that came third, in its own list of Prob records
// (HashTable::nprobs). Both lists are in order of first occurrence, each
// second word is in w1's list once and each third word in a pair's list
// once; an NWord's count is the sum of its list's counts. Third words may be
// the end word; second words never are.
#pragma once

#include <cstdint>
#include <string_view>

#include "common/table.h"

struct NWord {
  WordId word;          // the second word w2
  std::uint32_t count;  // triples recorded for the pair
  std::uint32_t probs;  // head of the third-word list (HashTable::nprobs), or kNone
  std::uint32_t next;   // next pair context of the same first word, or kNone
  std::uint32_t last;   // tail of the third-word list
};
using NWordId = std::uint32_t;

inline NWord CreatNWord(WordId word2) { return NWord{word2, 0, kNone, kNone, kNone}; }

// The pair context (word1, text2), or kNone.
NWordId FindNWord(const HashTable& table, WordId word1, std::string_view text2);

// Links nword at the tail of word1's pair contexts; returns its id.
NWordId AddNWord(HashTable& table, WordId word1, const NWord& nword);

// The entry of the pair's third-word list for word3, or kNone.
std::uint32_t FindNProb(const HashTable& table, NWordId nword, WordId word3);

// Links prob at the tail of the pair's third-word list; returns its index.
std::uint32_t AddNProb(HashTable& table, NWordId nword, const Prob& prob);

// Records that text3 followed (text1, text2); kEndText as text3 records the
// end word. The texts enter the table in that order.
void EvalTrio(std::string_view text1, std::string_view text2, std::string_view text3,
              HashTable& table);

// The same for words already in the table: the statistics pass's path.
void EvalTrioIds(HashTable& table, WordId w1, WordId w2, WordId w3);

// Records the triples of the sequence w1, w2, ids[0], .., ids[n-1] in order,
// exactly as EvalTrioIds would, fetching their memory ahead. n <= kBatch.
void EvalTrioChain(HashTable& table, WordId w1, WordId w2, const WordId* ids, std::size_t n);

// A pair whose triples number at most this finds its third words by walking
// their list; only busier pairs enter HashTable::nprob_index. Most pairs of a
// large corpus are rare, so the index stays small.
inline constexpr std::uint32_t kWalkFind = 8;

// Draws one rand() value and picks a third word for (word1, word2) by count;
// kNone when the pair was never recorded.
WordId GetThirdWord(HashTable& table, WordId word1, WordId word2);

// Ends the statistics: frees the build-time indexes of successors and third
// words. The pair index stays: generation looks pairs up.
void FreezeContexts(HashTable& table);
