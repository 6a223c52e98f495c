#include "common/progress.h"

#include <pthread.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <mutex>

namespace {

using Clock = std::chrono::steady_clock;
// The line waits this long, so a short run shows none, and is drawn again
// at most this often while its numbers move.
constexpr auto kFirstShown = std::chrono::seconds(1);
constexpr auto kRedrawn = std::chrono::milliseconds(250);
// A run starts the thread that draws the line at its first report after
// this long: most runs on a terminal are over before, and pay for no
// thread. Before it the run has read a few MB at most, too few for a stage
// after them to take a second. A file of no known size (a pipe, a device)
// starts it at once: a read from it may wait any time for its bytes.
constexpr auto kTickerAfter = std::chrono::milliseconds(10);

using Phase = ProgressView::Phase;

// The line and whether it stands. Everything here is read and written under
// `mutex`, but `active`, which only the main thread writes, and which it
// reads alone on the way in.
struct Progress {
  std::atomic<bool> active{false};  // between BeginProgress and EndProgress, on a terminal
  bool shown = false;               // a line stands on the terminal
  unsigned run = 0;                 // BeginProgress's count: which ticker is the run's
  bool ticking = false;             // the run's ticker is started
  Clock::time_point start;
  ProgressView view;
  char last[kProgressLineBytes] = "";  // the line as last drawn
};

// None of the three has a destructor that does anything: a ticker may
// still be asleep when the process ends.
Progress progress;
std::mutex mutex;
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
    {"windows", Phase::kBuilding, "counting in batches"},
    {"batches", Phase::kDrawing, nullptr},
};

bool Due() { return Clock::now() - progress.start >= kFirstShown; }

void* Tick(void* arg);

// Under `mutex`, at each report: the run's ticker is started once the run
// has taken kTickerAfter, or `now`. Without it (no thread to be had) the
// line is drawn at a new stage only.
void StartTickerLocked(bool now = false) {
  if (progress.ticking || (!now && Clock::now() - progress.start < kTickerAfter)) return;
  progress.ticking = true;
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return;
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_t ticker;
  pthread_create(&ticker, &attr, Tick, reinterpret_cast<void*>(std::uintptr_t{progress.run}));
  pthread_attr_destroy(&attr);
}

}  // namespace

bool ComposeProgressLine(const ProgressView& view, int room, char (&line)[kProgressLineBytes]) {
  // One item of the line, and how telling it is: the lowest rank goes first.
  struct Item {
    char text[64];
    int rank;
  } items[4];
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
      if (view.windows > 0) add(0, "%zu window%s", view.windows, view.windows == 1 ? "" : "s");
      break;
    case Phase::kBuilding:
      label = "building";
      if (view.stage != nullptr) add(0, "%s", view.stage);
      if (view.all_batches > 0) add(1, "%zu of %zu batches", view.batches, view.all_batches);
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
    at += std::snprintf(line + at, sizeof line - static_cast<std::size_t>(at), "%s %s", i == 0 ? "" : ",",
                        items[i].text);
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
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) != 0 ||
      !ComposeProgressLine(progress.view, static_cast<int>(ws.ws_col) - 1, line)) {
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

// The ticker of run `arg`: draws the line a second after the run began and
// then every kRedrawn, until the run's progress ends. It is detached, and
// nobody waits for it: a run that ends leaves it asleep, to find the run
// gone when it wakes, or to end with the process.
void* Tick(void* arg) {
  const auto run = static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(arg));
  Clock::duration delay;
  {
    std::lock_guard<std::mutex> lock(mutex);
    delay = std::max(Clock::duration::zero(), kFirstShown - (Clock::now() - progress.start));
  }
  for (;;) {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(delay).count();
    const timespec ts{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
    nanosleep(&ts, nullptr);  // a signal that cuts it short brings a draw sooner
    std::lock_guard<std::mutex> lock(mutex);
    if (!progress.active.load(std::memory_order_relaxed) || progress.run != run) return nullptr;
    DrawLocked();
    delay = kRedrawn;
  }
}

}  // namespace

void BeginProgress() {
  EndProgress();
  if (isatty(STDERR_FILENO) != 1) return;
  std::lock_guard<std::mutex> lock(mutex);
  progress.view = ProgressView{};
  progress.start = Clock::now();
  ++progress.run;
  progress.ticking = false;
  progress.active.store(true, std::memory_order_relaxed);
}

void ReportFileStart() {
  if (!progress.active.load(std::memory_order_relaxed)) return;
  std::lock_guard<std::mutex> lock(mutex);
  StartTickerLocked();
  ++progress.view.files;
}

void ReportFileOpened(std::size_t size, bool alone) {
  if (!progress.active.load(std::memory_order_relaxed)) return;
  std::lock_guard<std::mutex> lock(mutex);
  StartTickerLocked(size == 0);
  if (alone) progress.view.total = size;
}

void ReportProgress(std::size_t bytes_read) {
  if (!progress.active.load(std::memory_order_relaxed)) return;
  std::lock_guard<std::mutex> lock(mutex);
  StartTickerLocked();
  progress.view.bytes += bytes_read;
}

void ReportWindow() {
  if (!progress.active.load(std::memory_order_relaxed)) return;
  std::lock_guard<std::mutex> lock(mutex);
  ++progress.view.windows;
}

void ReportBatch(std::size_t done, std::size_t total) {
  if (!progress.active.load(std::memory_order_relaxed)) return;
  std::lock_guard<std::mutex> lock(mutex);
  progress.view.batches = done;
  progress.view.all_batches = total;
}

void ReportStage(const char* ended) {
  if (!progress.active.load(std::memory_order_relaxed)) return;
  for (const auto& s : kNextStage) {
    if (std::strcmp(s.ended, ended) != 0) continue;
    std::lock_guard<std::mutex> lock(mutex);
    StartTickerLocked();
    progress.view.phase = s.phase;
    progress.view.stage = s.next;
    if (Due()) DrawLocked();
    return;
  }
}

void ReportDraw(int texts, int most, std::size_t lines, int numlines) {
  if (!progress.active.load(std::memory_order_relaxed)) return;
  std::lock_guard<std::mutex> lock(mutex);
  StartTickerLocked();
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
  std::lock_guard<std::mutex> lock(mutex);
  EraseLocked();
  progress.active.store(false, std::memory_order_relaxed);
}

void EraseProgress() {
  std::lock_guard<std::mutex> lock(mutex);
  EraseLocked();
}

void SendMessagesToErrorStream() { messages = stderr; }

namespace {

// Prints to `to` on a line of its own: the progress line erased first and
// drawn again after.
void PrintBesideLine(std::FILE* to, const char* format, va_list args) {
  std::lock_guard<std::mutex> lock(mutex);
  const bool stood = EraseLocked();
  std::vfprintf(to, format, args);
  std::fflush(to);
  if (stood) DrawLocked();
}

}  // namespace

void Say(const char* format, ...) {
  va_list args;
  va_start(args, format);
  PrintBesideLine(messages, format, args);
  va_end(args);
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
  va_list args;
  va_start(args, format);
  PrintBesideLine(stderr, format, args);
  va_end(args);
}
