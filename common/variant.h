// The chain variant. Each program links exactly one: the first-order chain
// of gabblor1 or the second-order chain of gabblor2, which define all of the
// names below. The flow calls them; nothing else in common/ knows which
// variant it runs.
//
// The run's stages, in order: read (common/load.h), DoStats (tokenize and
// intern, count, lay out), then drawing from the finished, const model.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "common/intern.h"
#include "common/read.h"
#include "common/table.h"

extern const char kProgramName[];       // "gabblor1" or "gabblor2"
extern const std::size_t kMaxText;      // a text holds at most kMaxText - 1 bytes
extern const std::size_t kMaxLineFeeds;  // the most line feeds such a text can hold
extern const char kNoTextReason[];      // why files that were read gave no text

// The statistics of every body of the corpus, into table (made by
// InitHashTable); uses up the corpus's bytes. On return the model is
// complete and is only read from then on.
void DoStats(Corpus& corpus, HashTable& table, const BuildPlan& plan);

// Seeds rand() with the clock's whole seconds, then ComposeText (defined
// once, by the flow, for both variants).
std::optional<std::string> WriteText(const HashTable& table);

// A text drawn from the current rand() sequence; none, after "error\n" on
// the standard output, when no body was recorded.
std::optional<std::string> ComposeText(const HashTable& table);
