// The console of a run: messages for the user, system errors, and a
// one-line report of the run's progress for a person watching a terminal.
//
// The progress line stands on the error stream and follows the whole run:
//   reading: 1 file, 43.2 of 120.0 MB, 36%     (the share where the size is known)
//   building: counting                         (the stage the build is in)
//   reading: 1 file, 3000.0 MB, 41 windows     (a corpus past the budget)
//   building: counting in batches, 12 of 65 batches
//   drawing: 812 of 10000 texts, longest 7 of 1500 lines   (a line minimum)
// It is shown once the run has taken about a second; a thread of its own
// draws it again a few times a second while the numbers move, and a move to
// another stage is drawn at once. It is cut to the terminal's width less one
// column by dropping whole items, the least telling first, so it never wraps
// and no number loses its unit; left out when the width is unknown or too
// small for its first word; erased once the text is drawn. When the error
// stream is not a terminal nothing is ever printed and no thread started.
//
// Any other line on the terminal must not run on from the progress line:
// messages go through Say, system errors through ReportError or
// ReportErrorf, each of which erases the line first and draws it again after.
#pragma once

#include <cstddef>

// From here to EndProgress the line may be shown: before the read.
void BeginProgress();
// A file begins.
void ReportFileStart();
// The file is open: its size, or 0 when it has none that says what it
// holds (a pipe, a device). `alone`: the read's one file, whose size is
// what the read comes to.
void ReportFileOpened(std::size_t size, bool alone);
void ReportProgress(std::size_t bytes_read);
// The windowed build (common/windows.h) took a window of the corpus.
void ReportWindow();
// It counted batch `done` of `total`.
void ReportBatch(std::size_t done, std::size_t total);
// A stage of the run ended (the mark GABBLOR_STAGES reports): the line
// names the stage that follows.
void ReportStage(const char* ended);
// A text was drawn for the line minimum: the texts drawn so far of `most`,
// and the line feeds the text held.
void ReportDraw(int texts, int most, std::size_t lines, int numlines);
// Erases the line for good and stops its thread; a second call does nothing.
void EndProgress();

// What the line says at one moment.
struct ProgressView {
  enum class Phase { kReading, kBuilding, kDrawing } phase = Phase::kReading;
  std::size_t files = 0;  // files begun
  std::size_t bytes = 0;
  std::size_t total = 0;        // what the read comes to, or 0: not known
  const char* stage = nullptr;  // the build's stage, as the line names it
  int texts = 0, most = 0;      // texts drawn for the line minimum, of `most`
  std::size_t longest = 0;      // the most line feeds a text had
  int numlines = 0;
  std::size_t windows = 0;                    // windows the windowed build took
  std::size_t batches = 0, all_batches = 0;  // and batches it counted, of all
};
inline constexpr std::size_t kProgressLineBytes = 160;

// The line for `view` in at most `room` columns, in `line`: whole items
// dropped, the least telling first, until it fits. False when not even its
// first word fits.
bool ComposeProgressLine(const ProgressView& view, int room, char (&line)[kProgressLineBytes]);

// Erases the progress line, if one stands, for a line printed after; the
// cursor is at the line's start. Safe from any thread.
void EraseProgress();

// From now on the messages Say prints go to the error stream: the standard
// output carries the text alone.
void SendMessagesToErrorStream();

// A message for the user (std::printf's format): on the standard output,
// or the error stream after SendMessagesToErrorStream.
void Say(const char* format, ...) __attribute__((format(printf, 1, 2)));

// perror(what) on a line of its own.
void ReportError(const char* what);
// std::fprintf(stderr, format, ...) on lines of their own.
void ReportErrorf(const char* format, ...) __attribute__((format(printf, 1, 2)));
