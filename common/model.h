// The model that drawing reads: the words, and the lists of the chain order
// the program builds. It is made whole by the build (common/chain.h) and
// never changed after; drawing takes it const. Nothing in it is atomic and
// nothing of the build (word slots, counting tables, cursors) is left in it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "common/succ.h"
#include "common/words.h"

// gabblor2's pair contexts (second_order/pairs.h). Common code holds them
// without knowing their type: the code that makes them gives the deleter.
struct SecondOrder;
using SecondOrderStore = std::unique_ptr<SecondOrder, void (*)(SecondOrder*)>;

// Reads one byte of each cache line of `bytes` bytes at data, in order,
// into sum.
inline void ReadLines(const void* data, std::size_t bytes, std::uint64_t& sum) {
  const unsigned char* p = static_cast<const unsigned char*>(data);
  for (std::size_t i = 0; i < bytes; i += 64) sum += p[i];
}

// Where ReadWords leaves its sum: a store the compiler must make, so that
// none of the reads before it is left out.
inline std::atomic<std::uint64_t> model_lines_read{0};

// ReadLines of the words, and the first byte of every text, which lie in
// their arenas in the order they were made; the sum goes to
// model_lines_read.
inline void ReadWords(const Words& words, std::uint64_t sum) {
  ReadLines(words.words.data(), words.words.size() * sizeof(Word), sum);
  for (const Word& word : words.words)
    if (word.stored != nullptr) sum += static_cast<unsigned char>(word.stored[0]);
  model_lines_read.store(sum, std::memory_order_relaxed);
}

// A model file mapped read-only (common/model_file.h).
struct MappedModel;

struct Model {
  std::vector<PodArray<char>> blocks;  // the memory of the lists below, but for what each keeps as its own
  // Set, the model is drawn from this file, and of the rest only words'
  // start_word, end_word and has_line_feed are set.
  std::shared_ptr<const MappedModel> mapped;
  Words words;
  FirstOrder succ;                          // gabblor1's successor lists; empty in gabblor2
  SecondOrderStore pairs{nullptr, nullptr};  // gabblor2's pair contexts; none in gabblor1
};
