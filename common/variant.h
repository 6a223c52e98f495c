// The chain variant. Each program links exactly one: the first-order chain
// of gabblor1 or the second-order chain of gabblor2, which define all of the
// names below. The flow calls them; nothing else in common/ knows which
// variant it runs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "common/model.h"
#include "common/program.h"

struct BuildPlan;  // common/intern.h
struct Corpus;     // common/read.h

extern const std::size_t kMaxText;       // a text holds at most kMaxText - 1 bytes
extern const std::size_t kMaxLineFeeds;  // the most line feeds such a text can hold
extern const char kNoTextReason[];       // why files that were read gave no text

// The model of every body of the corpus, built by the stages of
// common/chain.h on the plan's workers; uses up the corpus's bytes.
Model BuildModel(Corpus& corpus, const BuildPlan& plan);

// The windowed build of a corpus larger than the memory the build may take
// (common/windows.h), its spill file in `folder`; corpus_bytes the
// corpus's size where known before the read, else 0.
class WindowBuild;
std::unique_ptr<WindowBuild> StartWindowBuild(const BuildPlan& plan, const std::string& folder,
                                              std::uint64_t corpus_bytes);

// The finished model's heap bytes: its words, their texts and its lists.
std::size_t ModelBytes(const Model& model);

// Seeds rand() (GABBLOR_SEED, or the clock's whole seconds), then
// ComposeText (defined once, by the flow, for both variants).
std::optional<std::string> WriteText(const Model& model, std::string room = {});

// A text drawn from the current rand() sequence; none, after the message
// "error\n" (Say, common/progress.h), when no body was recorded. The text
// is made in `room`'s memory: given room for kMaxText bytes, drawing takes
// no memory.
std::optional<std::string> ComposeText(const Model& model, std::string room = {});

// Whether ComposeText makes a text: some body was recorded.
bool HasText(const Model& model);

// Reads every array a walk reads, in order, on the calling thread. The
// model is made on many cores: a walk from it cold fetches its lines one
// by one, each step waiting for the line before, where a read in order
// fetches many at once. It pays where the model is small against what a
// text touches (WriteText asks for it below kWarmModelBytes).
void WarmModel(const Model& model);
inline constexpr std::size_t kWarmModelBytes = std::size_t{4} << 20;
