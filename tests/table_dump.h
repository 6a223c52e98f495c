// Reading a table back as plain values, for comparing with expectations.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "common/succ.h"
#include "common/table.h"
#include "common/variant.h"

using CountList = std::vector<std::pair<std::string, std::uint32_t>>;

inline std::string Name(const HashTable& table, WordId id) {
  const std::string_view t = WordText(table, id);
  return t.data() ? std::string(t) : "<end>";
}

// The successor list of a list's head, by text.
inline CountList ListFrom(const HashTable& table, const PodVec<Prob>& probs, std::uint32_t head) {
  CountList out;
  for (std::uint32_t p = head; p != kNone; p = probs[p].next)
    out.emplace_back(Name(table, probs[p].word), probs[p].count);
  return out;
}

inline CountList SuccessorsOf(const HashTable& table, std::string_view text) {
  const WordId id = FindWord(table, text);
  if (id == kNone) return {};
  return ListFrom(table, table.probs, table.words[id].probs);
}

// Table is built from bodies with the variant linked into the test.
inline void BuildTable(HashTable& table, const std::vector<std::string>& bodies) {
  InitHashTable(table);
  for (const std::string& body : bodies) DoStats(body, table);
}

// Finds a seed whose first draws satisfy want(draws): a test of one path
// through the chain chooses its draws this way instead of trusting a clock.
template <class Want>
unsigned SeedWhere(int n, Want want) {
  for (unsigned seed = 1;; ++seed) {
    std::srand(seed);
    std::vector<int> draws(n);
    for (int& d : draws) d = std::rand();
    if (want(draws)) return seed;
  }
}
