// A report of the build's stages, for whoever measures the programs: with
// GABBLOR_STAGES set and not empty, each stage's end writes one line to the
// error stream, the seconds since the previous mark, the resident memory
// at that moment and the anonymous part of it (the heap and the stacks:
// not the corpus's page cache nor a mapped model's pages),
//   gabblor2: stage intern 0.173 s, resident 245 MB, anonymous 230 MB
// (MB of 10^6 bytes; without /proc the memory is left out); a build says
// its memory budget and what set it before the read ("none" and why where
// there is none),
//   gabblor2: budget 2147483648 bytes (2.0 GiB), from cgroup memory.max
//   gabblor2: budget none: a small corpus
// a build that spills its records says how far,
//   gabblor2: spill 12 windows, 3 batches, 123456789 bytes
// and the run ends with the finished model's heap bytes,
//   gabblor2: model 123456789 bytes
// Off, and with no progress line, a mark is a test of two flags: nothing
// is read, timed or printed.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/budget.h"

// Reads GABBLOR_STAGES and starts the clock: once, before anything is read.
void StartStages();

// True when the report is on.
bool StagesOn();

// The line for the stage that ends now, when the report is on; the
// progress line (common/progress.h) moves on to the next stage.
void MarkStage(const char* stage);

// The model's line, when the report is on.
void ReportModelBytes(std::size_t bytes);

// The budget's line, when the report is on: once, before the read.
void ReportBudget(const MemoryBudget& budget);

// The spill's line, when the report is on: the corpus's windows, the
// batches the buckets were counted in, the bytes written to the spill and
// as predicted, and the scratch folder's peak as foreseen.
void ReportSpill(std::uint64_t windows, std::uint64_t batches, std::uint64_t bytes, std::uint64_t predicted,
                 std::uint64_t peak);
