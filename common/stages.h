// A report of the build's stages, for whoever measures the programs: with
// GABBLOR_STAGES set and not empty, each stage's end writes one line to the
// error stream, the seconds since the previous mark and the resident memory
// at that moment,
//   gabblor2: stage intern 0.173 s, resident 245 MB
// (MB of 10^6 bytes; without /proc the resident part is left out), and the
// run ends with the finished model's heap bytes,
//   gabblor2: model 123456789 bytes
// Off, and with no progress line, a mark is a test of two flags: nothing
// is read, timed or printed.
#pragma once

#include <cstddef>

// Reads GABBLOR_STAGES and starts the clock: once, before anything is read.
void StartStages();

// True when the report is on.
bool StagesOn();

// The line for the stage that ends now, when the report is on; the
// progress line (common/progress.h) moves on to the next stage.
void MarkStage(const char* stage);

// The model's line, when the report is on.
void ReportModelBytes(std::size_t bytes);
