#include "common/progress.h"

#include <time.h>
#include <unistd.h>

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

void Show() {
  const double now = Now();
  if (now - progress.start < 1.0 || now - progress.last < 0.2) return;
  progress.last = now;
  progress.shown = true;
  std::fprintf(stderr, "\rreading: %zu file%s, %.1f MB ", progress.files,
               progress.files == 1 ? "" : "s", static_cast<double>(progress.bytes) / 1e6);
  std::fflush(stderr);
}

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
  if (progress.shown) {
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
  }
  progress.active = progress.shown = false;
}
