// The chain variant. Each program links exactly one: the first-order chain
// of gabblor1 or the second-order chain of gabblor2, which define all of the
// names below. The flow and the loader call them; nothing else in common/
// knows which variant it runs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/table.h"

extern const char kProgramName[];         // "gabblor1" or "gabblor2"
extern const std::string_view kBodyPrefix;  // what every body starts with
extern const std::size_t kMaxText;        // a text holds at most kMaxText - 1 bytes
extern const std::size_t kMaxLineFeeds;   // the most line feeds such a text can hold
extern const char kNoTextReason[];        // why files that were read gave no text

// The statistics pass over one body, fed in pieces: FeedStats takes chunks
// that never split a token, in body order; EndStats closes the body. The
// state holds what a body's next token continues from.
struct StatsState {
  std::uint64_t tokens = 0;  // tokens of the body so far
  WordId w1 = kNone;         // the word before the last one
  WordId w2 = kNone;         // the last word
};
void FeedStats(StatsState& state, std::string_view chunk, HashTable& table);
void EndStats(StatsState& state, HashTable& table);

// Records one whole body into the table.
void DoStats(std::string_view body, HashTable& table);

// Seeds rand() with the clock's whole seconds, then ComposeText.
std::optional<std::string> WriteText(HashTable& table);

// A text drawn from the current rand() sequence; none, after "error\n" on the
// standard output, when the table holds no start token. The first call ends
// the statistics (the table's lists are frozen for drawing).
std::optional<std::string> ComposeText(HashTable& table);
