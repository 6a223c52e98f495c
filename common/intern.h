// The tokenize-and-intern stage. The corpus is cut into pieces at token
// boundaries (just after a SPACE, or at a body's end); workers take pieces
// in turn, cut them into tokens and enter every token into the shared word
// table, giving each piece its tokens' ids in corpus order, with kBodyEnd
// after each body's last token. Put together in piece order, the pieces'
// ids are the corpus's token stream, whatever the number of workers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/budget.h"
#include "common/hash.h"
#include "common/read.h"
#include "common/table.h"

// Marks a body's end in a piece's ids; never a word's id.
inline constexpr WordId kBodyEnd = 0xFFFFFFFE;

// How the buckets store their records: packed where it saves memory (the
// programs' way), or, for the tests and the fuzzer, in the format they name:
// packed as tightly as the records fit, packed wide wherever they fit
// (gabblor1's pairs in 5 bytes, where 4 may do; gabblor2 packs trios one
// way), or whole.
enum class Packing { kWhereItPays, kWhereItFits, kWideWhereItFits, kNever };

// How the build splits its work, and the keys of its hashes. PlanBuild
// chooses the sizes from the corpus's size, and the flow draws the keys; a
// test may set smaller sizes to push a tiny corpus through every parallel
// path, keys of its own, and how the records are stored.
struct BuildPlan {
  unsigned threads = 1;          // workers
  std::size_t piece_bytes = 0;   // corpus bytes per piece (roughly)
  std::size_t bucket_records = 0;  // records per counting bucket (roughly)
  HashKeys keys = kFixedKeys;    // every hash that places data (the flow draws them)
  Packing packing = Packing::kWhereItPays;
  // Corpus bytes sampled to size the word table; 0: none, the table starts
  // small and grows (a test's way to make it grow often).
  std::size_t sample_bytes = 0;
  // The memory the build may take (common/budget.h); the flow reads it.
  MemoryBudget memory_budget{kUnboundedMemory, "none"};
  // The windowed build (common/windows.h): corpus bytes a window at most
  // (0: each window as the read hands it on), records counted a batch at
  // most (0: as the memory budget allows).
  std::size_t window_bytes = 0;
  std::size_t interned_before = 0;  // corpus bytes of the windows interned before this one
  std::size_t batch_records = 0;
};

// The distinct texts a corpus likely holds, from windows of sample_bytes
// in all spread over it: the tokens and distinct tokens of the windows, and
// of half of them, give the rate at which new texts come (Heaps' law),
// which the corpus's size extends (less of it where texts repeat). At most
// its tokens' count; 0 for no sample. The sampled texts are told apart by
// a hash under key, the run's text key.
std::size_t EstimateWords(const Corpus& corpus, std::size_t sample_bytes, const SipKey& key);

// Uses at most `threads` workers, fewer on a small corpus, whose pieces
// would not pay for a thread.
BuildPlan PlanBuild(std::size_t corpus_bytes, unsigned threads);

struct TokenPiece {
  std::size_t begin = 0, end = 0;  // bytes of the corpus
  std::size_t resume = 0;          // where tokenizing goes on
  std::size_t body = 0;            // the body that holds `resume`
  bool done = false;
  PodArray<WordId> ids;
};

// Tokenizes and interns the whole corpus into table (made by
// InitWordTable) and enters the end word; empties the corpus's bytes (the
// table holds its own copy of every text), whose memory the caller may use
// again. The table is then ready for EndInterning.
std::vector<TokenPiece> InternCorpus(Corpus& corpus, WordTable& table, const BuildPlan& plan);
