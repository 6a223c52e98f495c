#include "common/progress.h"

#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>

namespace {

struct Progress {
  bool active = false;  // loading, on a terminal
  bool shown = false;   // a line stands on the terminal
  double start = 0;
  double last = 0;
  std::size_t bytes = 0;
  std::size_t files = 0;  // files begun
};

Progress progress;

double Now() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// The shortest cut of the line worth showing.
constexpr int kShortest = sizeof "reading:" - 1;

// Draws the line, cut to the terminal's width less one column, so that it
// never wraps: a wrapped line could not be erased. False, and nothing drawn,
// when the width is unknown or too small for even the line's first word.
bool Draw() {
  winsize ws{};
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) != 0) return false;
  const int room = static_cast<int>(ws.ws_col) - 1;
  if (room < kShortest) return false;
  char line[96];
  const int n = std::snprintf(line, sizeof line, "reading: %zu file%s, %.1f MB ", progress.files,
                              progress.files == 1 ? "" : "s", static_cast<double>(progress.bytes) / 1e6);
  const int shown = n < room ? n : room;
  std::fprintf(stderr, "\r%.*s", shown, line);
  std::fflush(stderr);
  return true;
}

void Show() {
  const double now = Now();
  if (now - progress.start < 1.0 || now - progress.last < 0.2) return;
  progress.last = now;
  if (Draw()) progress.shown = true;
}

bool erased = false;  // the line stood and EraseProgress took it away

}  // namespace

void BeginProgress() {
  progress = Progress{};
  progress.active = isatty(STDERR_FILENO) == 1;
  progress.start = progress.active ? Now() : 0;
}

void ReportProgress(std::size_t bytes_read) {
  progress.bytes += bytes_read;
  if (progress.active) Show();
}

void ReportFileStart() {
  ++progress.files;
  if (progress.active) Show();
}

void EndProgress() {
  EraseProgress();
  progress.active = progress.shown = erased = false;
}

void EraseProgress() {
  if (!progress.shown) return;
  std::fputs("\r\033[K", stderr);
  std::fflush(stderr);
  progress.shown = false;
  erased = true;
}

void RedrawProgress() {
  if (!erased || !progress.active) return;
  erased = false;
  progress.shown = Draw();
}

void ReportError(const char* what) {
  const int err = errno;  // erasing may touch it
  EraseProgress();
  errno = err;
  std::perror(what);
  RedrawProgress();
}

void ReportErrorf(const char* format, ...) {
  EraseProgress();
  va_list args;
  va_start(args, format);
  std::vfprintf(stderr, format, args);
  va_end(args);
  RedrawProgress();
}
