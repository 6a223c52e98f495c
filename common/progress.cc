#include "common/progress.h"

#include <pthread.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace {

using Clock = std::chrono::steady_clock;
// The line waits this long, so a short run shows none, and is drawn again
// at most this often while its numbers move.
constexpr auto kFirstShown = std::chrono::seconds(1);
constexpr auto kRedrawn = std::chrono::milliseconds(250);

using Phase = ProgressView::Phase;

// The line and whether it stands. Everything here is read and written under
// `mutex`, but `active`, which only the main thread writes, and which it
// reads alone on the way in.
struct Progress {
  std::atomic<bool> active{false};  // between BeginProgress and EndProgress, on a terminal
  bool shown = false;               // a line stands on the terminal
  Clock::time_point start;
  ProgressView view;
  char last[kProgressLineBytes] = "";  // the line as last drawn
  // The thread that draws the line while the numbers move.
  pthread_t ticker{};
  bool ticking = false;
  bool stopping = false;
};

Progress progress;
std::mutex mutex;
std::condition_variable wake;  // EndProgress: the ticker stops
std::FILE* messages = stdout;

// The stage each mark of the run hands on to, as the line names it. A mark
// not named here leaves the line as it stands.
const struct {
  const char* ended;
  Phase phase;
  const char* next;
} kNextStage[] = {
    {"read", Phase::kBuilding, "interning words"},
    {"intern", Phase::kBuilding, "dealing records"},
    {"deal", Phase::kBuilding, "counting"},
    {"count", Phase::kDrawing, nullptr},
};

bool Due() { return Clock::now() - progress.start >= kFirstShown; }

}  // namespace

bool ComposeProgressLine(const ProgressView& view, int room, char (&line)[kProgressLineBytes]) {
  // One item of the line, and how telling it is: the lowest rank goes first.
  struct Item {
    char text[64];
    int rank;
  } items[3];
  int n = 0;
  auto add = [&](int rank, const char* format, auto... args) {
    std::snprintf(items[n].text, sizeof items[n].text, format, args...);
    items[n++].rank = rank;
  };
  const char* label = "reading";
  const double mb = 1e6;
  switch (view.phase) {
    case Phase::kReading:
      add(0, "%zu file%s", view.files, view.files == 1 ? "" : "s");
      if (view.total > 0) {
        add(1, "%.1f of %.1f MB", static_cast<double>(view.bytes) / mb, static_cast<double>(view.total) / mb);
        const std::size_t share = std::min(view.bytes, view.total);
        add(2, "%d%%", static_cast<int>(static_cast<double>(share) * 100.0 / static_cast<double>(view.total)));
      } else {
        add(1, "%.1f MB", static_cast<double>(view.bytes) / mb);
      }
      break;
    case Phase::kBuilding:
      label = "building";
      if (view.stage != nullptr) add(0, "%s", view.stage);
      break;
    case Phase::kDrawing:
      label = "drawing";
      if (view.texts > 0) {
        add(1, "%d of %d texts", view.texts, view.most);
        add(0, "longest %zu of %d lines", view.longest, view.numlines);
      }
      break;
  }
  for (;;) {  // label: item, item
    int length = static_cast<int>(std::strlen(label));  // and ": " or ", " before each item
    for (int i = 0; i < n; ++i) length += 2 + static_cast<int>(std::strlen(items[i].text));
    if (length <= room) break;
    if (n == 0) return false;
    int drop = 0;
    for (int i = 1; i < n; ++i)
      if (items[i].rank < items[drop].rank) drop = i;
    for (int i = drop; i + 1 < n; ++i) items[i] = items[i + 1];
    --n;
  }
  int at = std::snprintf(line, sizeof line, "%s%s", label, n > 0 ? ":" : "");
  for (int i = 0; i < n; ++i)
    at += std::snprintf(line + at, sizeof line - static_cast<std::size_t>(at), "%s %s", i == 0 ? "" : ",", items[i].text);
  return true;
}

namespace {

// Under `mutex`: takes the line away, if one stands; true when one stood.
bool EraseLocked() {
  if (!progress.shown) return false;
  std::fputs("\r\033[K", stderr);
  std::fflush(stderr);
  progress.shown = false;
  progress.last[0] = '\0';
  return true;
}

// Under `mutex`: draws the line, cut to the terminal's width less one
// column, so that it never wraps (a wrapped line could not be erased); a
// line that has not changed is left standing. Nothing when the width is
// unknown or too small for the line's first word.
void DrawLocked() {
  winsize ws{};
  char line[kProgressLineBytes];
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) != 0 || !ComposeProgressLine(progress.view, static_cast<int>(ws.ws_col) - 1, line)) {
    EraseLocked();
    return;
  }
  if (progress.shown && std::strcmp(line, progress.last) == 0) return;
  // The rest of a longer line before is cleared after the new one.
  std::fprintf(stderr, "\r%s\033[K", line);
  std::fflush(stderr);
  progress.shown = true;
  std::memcpy(progress.last, line, sizeof line);
}

void* Tick(void*) {
  std::unique_lock<std::mutex> lock(mutex);
  Clock::time_point next = progress.start + kFirstShown;
  while (!progress.stopping) {
    if (wake.wait_until(lock, next) == std::cv_status::timeout && !progress.stopping) {
      DrawLocked();
      next = Clock::now() + kRedrawn;
    }
  }
  return nullptr;
}

}  // namespace

void BeginProgress() {
  EndProgress();
  if (isatty(STDERR_FILENO) != 1) return;
  std::lock_guard<std::mutex> lock(mutex);
  progress.view = ProgressView{};
  progress.start = Clock::now();
  progress.stopping = false;
  // Without its thread the line is drawn at a new stage only.
  progress.ticking = pthread_create(&progress.ticker, nullptr, Tick, nullptr) == 0;
  progress.active.store(true, std::memory_order_relaxed);
}

void ReportFileStart() {
  if (!progress.active.load(std::memory_order_relaxed)) return;
  std::lock_guard<std::mutex> lock(mutex);
  ++progress.view.files;
}

void ReportReadTotal(std::size_t bytes) {
  if (!progress.active.load(std::memory_order_relaxed)) return;
  std::lock_guard<std::mutex> lock(mutex);
  progress.view.total = bytes;
}

void ReportProgress(std::size_t bytes_read) {
  if (!progress.active.load(std::memory_order_relaxed)) return;
  std::lock_guard<std::mutex> lock(mutex);
  progress.view.bytes += bytes_read;
}

void ReportStage(const char* ended) {
  if (!progress.active.load(std::memory_order_relaxed)) return;
  for (const auto& s : kNextStage) {
    if (std::strcmp(s.ended, ended) != 0) continue;
    std::lock_guard<std::mutex> lock(mutex);
    progress.view.phase = s.phase;
    progress.view.stage = s.next;
    if (Due()) DrawLocked();
    return;
  }
}

void ReportDraw(int texts, int most, std::size_t lines, int numlines) {
  if (!progress.active.load(std::memory_order_relaxed)) return;
  std::lock_guard<std::mutex> lock(mutex);
  const bool first = progress.view.phase != Phase::kDrawing || progress.view.texts == 0;
  progress.view.phase = Phase::kDrawing;
  progress.view.texts = texts;
  progress.view.most = most;
  progress.view.longest = std::max(progress.view.longest, lines);
  progress.view.numlines = numlines;
  if (first && Due()) DrawLocked();
}

void EndProgress() {
  if (!progress.active.load(std::memory_order_relaxed)) return;
  {
    std::lock_guard<std::mutex> lock(mutex);
    progress.stopping = true;
  }
  wake.notify_all();
  if (progress.ticking) pthread_join(progress.ticker, nullptr);
  std::lock_guard<std::mutex> lock(mutex);
  progress.ticking = false;
  EraseLocked();
  progress.active.store(false, std::memory_order_relaxed);
}

void EraseProgress() {
  std::lock_guard<std::mutex> lock(mutex);
  EraseLocked();
}

void SendMessagesToErrorStream() { messages = stderr; }

void Say(const char* format, ...) {
  std::lock_guard<std::mutex> lock(mutex);
  const bool stood = EraseLocked();
  va_list args;
  va_start(args, format);
  std::vfprintf(messages, format, args);
  va_end(args);
  std::fflush(messages);
  if (stood) DrawLocked();
}

void ReportError(const char* what) {
  const int err = errno;  // erasing may touch it
  std::lock_guard<std::mutex> lock(mutex);
  const bool stood = EraseLocked();
  errno = err;
  std::perror(what);
  if (stood) DrawLocked();
}

void ReportErrorf(const char* format, ...) {
  std::lock_guard<std::mutex> lock(mutex);
  const bool stood = EraseLocked();
  va_list args;
  va_start(args, format);
  std::vfprintf(stderr, format, args);
  va_end(args);
  if (stood) DrawLocked();
}
