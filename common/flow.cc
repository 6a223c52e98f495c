#include "common/flow.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>

#include "common/budget.h"
#include "common/clock.h"
#include "common/env.h"
#include "common/heap.h"
#include "common/intern.h"
#include "common/io.h"
#include "common/load.h"
#include "common/model_file.h"
#include "common/progress.h"
#include "common/scratch_file.h"
#include "common/spill.h"
#include "common/stages.h"
#include "common/threads.h"
#include "common/variant.h"
#include "common/windows.h"

namespace {

void OnOutOfMemory() {
  std::fflush(stdout);
  EraseProgress();
  std::fprintf(stderr, "%s: out of memory\n", kProgramName);
  RemoveNamedTwin();
  std::_Exit(1);
}

void PrintUsage() {
  Say("\nUsage: %s <infilename> <outfilename> [option(s)]\n", kProgramName);
  Say("For help, use: %s -h\n\n", kProgramName);
}

// What path names: the file, or for "-" the standard stream fd.
int StatPath(const char* path, int fd, struct stat* st) {
  if (!IsStandardStream(path)) return StatRetry(path, st);
  if (StandardStreamWasClosed(fd)) return -1;
  return FstatRetry(fd, st);
}

enum class Written { kDone, kFailed, kIsAnInput, kLocked };

// Seconds a run waits for the output file's lock (GABBLOR_LOCK_WAIT).
std::uint32_t lock_wait_seconds = kDefaultLockWait;

double Now() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Takes the exclusive lock on fd, waiting for another process's lock to go
// at most lock_wait_seconds; after a second of waiting, says so on the
// error stream. 0 with the lock; else -1 with errno set, EWOULDBLOCK when
// the wait ran out.
int LockForText(int fd, const char* outpath) {
  if (FlockRetry(fd, LOCK_EX | LOCK_NB) == 0) return 0;
  if (errno != EWOULDBLOCK) return -1;
  const double start = Now(), end = start + lock_wait_seconds;
  bool told = false;
  // Tried again often at first, then every 50 ms: a lock is mostly held
  // briefly, by a run writing the file.
  for (double pause = 0.001;; pause = std::min(pause * 2, 0.05)) {
    const double now = Now();
    if (now >= end) {
      errno = EWOULDBLOCK;
      return -1;
    }
    if (!told && now - start >= 1) {
      std::fprintf(stderr,
                   "%s: waiting for the output file \"%s\", which another process holds locked (%u s at most: "
                   "GABBLOR_LOCK_WAIT)\n",
                   kProgramName, outpath, lock_wait_seconds);
      told = true;
    }
    double rest = std::min(pause, end - now);
    if (!told) rest = std::min(rest, start + 1 - now);
    const auto whole = static_cast<time_t>(rest);
    const timespec ts{whole, static_cast<long>((rest - static_cast<double>(whole)) * 1e9)};
    nanosleep(&ts, nullptr);  // a signal only ends the pause early
    if (FlockRetry(fd, LOCK_EX | LOCK_NB) == 0) return 0;
    if (errno != EWOULDBLOCK) return -1;
  }
}

// Readies a file for a text to replace its bytes: a regular file is locked
// and cut to nothing, so that the text, written from offset 0, leaves on a
// failure midway a first part of itself, never a mix of new and old bytes.
// Runs that share the file take turns: each cuts and writes under an
// exclusive lock, which closing the file gives back, so the file holds one
// whole text, the last one written. Where the file system has no locks the
// text is written all the same. A lock another process holds longer than
// GABBLOR_LOCK_WAIT allows gives kLocked, the file as it was. Anything else
// (a terminal, a pipe, a device, the standard output) is written as it
// stands; `offset` is -1 for it, else 0. kFailed leaves errno set.
Written LockAndTruncateForText(int fd, const char* outpath, const std::vector<InputId>& inputs, off_t& offset) {
  struct stat st{};
  if (FstatRetry(fd, &st) != 0) return Written::kFailed;
  if (OutputIsAnInput(outpath, st, inputs)) return Written::kIsAnInput;
  offset = -1;
  // The standard output is the caller's: a file given to it ("> file",
  // ">> log") takes the text where it stands, uncut and unlocked.
  if (!S_ISREG(st.st_mode) || IsStandardStream(outpath)) return Written::kDone;
  offset = 0;
  if (LockForText(fd, outpath) != 0) {
    if (errno == EWOULDBLOCK) return Written::kLocked;
    if (errno != ENOLCK && errno != EOPNOTSUPP && errno != ENOTSUP) return Written::kFailed;
  } else if (FstatRetry(fd, &st) != 0) {  // the size now: a run before may have written
    return Written::kFailed;
  }
  // An empty file (a new one, say) has nothing to cut: cutting a file that
  // holds blocks costs the file system real work.
  if (st.st_size > 0 && FtruncateRetry(fd, 0) != 0) return Written::kFailed;
  return Written::kDone;
}

// The text of a run, drawn, and its file readied. Where a text is sure to
// be made (a model that has one, no line minimum to meet), the file is
// readied on a worker while the text is drawn: cutting a file that holds
// blocks can take as long as drawing the text. Otherwise the file is
// readied only once a text is made, and left as it was when none is.
struct Drawn {
  std::optional<std::string> text;
  bool tried = false;  // the file was readied, or that failed
  Written readied = Written::kFailed;
  int error = 0;  // errno of a failed readying
  off_t offset = -1;
};

void Ready(Drawn& drawn, int fd, const char* outpath, const std::vector<InputId>& inputs) {
  drawn.tried = true;
  drawn.readied = LockAndTruncateForText(fd, outpath, inputs, drawn.offset);
  drawn.error = errno;
}

Drawn DrawAndReady(int fd, const char* outpath, const Model& model, int numlines, unsigned threads,
                   const std::vector<InputId>& inputs) {
  Drawn out;
  if (fd >= 0 && numlines <= 0 && threads > 1 && HasText(model)) {
    // The text's memory is taken first: once the file is cut, nothing may
    // fail but the writing (the standard output's buffer is the program's
    // own, RunMain).
    std::string room;
    room.reserve(kMaxText);
    ForEachPiece(2, 2, [&](unsigned, std::size_t i) {
      if (i == 0)
        out.text = WriteText(model, std::move(room));
      else
        Ready(out, fd, outpath, inputs);
    });
    return out;
  }
  out.text = WriteText(model);
  return out;
}

}  // namespace

bool ReadLockWait(const char** bad) {
  std::uint32_t n = kDefaultLockWait;
  if (ReadNumberVariable("GABBLOR_LOCK_WAIT", n, bad) == NumberVariable::kBad) return false;
  lock_wait_seconds = n;
  return true;
}

void PrintHelp(bool environment) {
  std::printf(
      "\nUsage: %s <infilename> <outfilename> [-l,-list, -n <number of lines>, -numlines <number "
      "of lines>]\n",
      kProgramName);
  std::printf("\n<outfilename> is always the name of the output file\n");
  std::printf("\nIf no option is given, <infilename> is assumed to be the input file\n");
  std::printf(
      "\nOptions include:\n-l, -list :\tthis implies that <infilename> is a file containing\n"
      "\t\ta list of files you want for your input.  If any of\n"
      "\t\tthe files in the list are not found, it will be noted\n"
      "\t\tto you, but will not halt the execution of the program.\n\n"
      "-n, -numlines :\tthis will set the minimum number of lines required in\n"
      "\t\tan output. If '0' is given, or the option is not given,\n"
      "\t\tthen any number of lines will be an acceptable output.\n\n");
  if (!environment) return;
  std::printf(
      "Environment (more in the manual page, man %s):\n"
      "GABBLOR_SEED=N :\tthe seed of the draws; unset, the clock's second.\n"
      "GABBLOR_THREADS=N :\tthe threads that build; unset, the CPUs.\n"
      "GABBLOR_MODEL=PATH :\ta file that keeps the model for later runs.\n"
      "GABBLOR_MEMORY=SIZE :\tthe memory the build may take, in bytes or with\n"
      "\t\tK, M, G or T; unset, what the process may have.\n"
      "GABBLOR_TMPDIR=DIR :\tthe folder for temporary files; unset, TMPDIR,\n"
      "\t\telse /var/tmp.\n\n",
      kProgramName);
}

void PrintBanner() {
  Say(
      "Program written by: the gabblor developers\n"
      "https://gabblor.example.org/\n"
      "gabblor-dev@example.org\n");
}

int ParseLineCount(const char* word) {
  long long value = 0;
  for (const char* p = word; *p >= '0' && *p <= '9'; ++p) {
    value = value * 10 + (*p - '0');
    if (value > 2147483647) return 2147483647;
  }
  return static_cast<int>(value);
}

std::size_t LineFeeds(std::string_view text) {
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

bool LineNumberCheck(std::string_view text, int numlines) {
  return numlines <= 0 || LineFeeds(text) >= static_cast<std::size_t>(numlines);
}

std::optional<std::string> WriteText(const Model& model, std::string room) {
  SeedDraws();
  if (ModelBytes(model) <= kWarmModelBytes) WarmModel(model);
  return ComposeText(model, std::move(room));
}

Regeneration MeetLineMinimum(const Model& model, int numlines, std::string& text) {
  if (!model.words.has_line_feed) {
    Say("No text can have %d lines: no word of the input holds a line feed\n", numlines);
    return Regeneration::kImpossible;
  }
  if (static_cast<std::size_t>(numlines) > kMaxLineFeeds) {
    Say("No text can have %d lines: a text holds at most %zu line feeds\n", numlines, kMaxLineFeeds);
    return Regeneration::kImpossible;
  }
  ReportDraw(1, kMaxAttempts, LineFeeds(text), numlines);
  for (int attempt = 1; attempt < kMaxAttempts; ++attempt) {
    std::optional<std::string> next = ComposeText(model);
    if (!next) return Regeneration::kGaveUp;  // cannot happen: the first text was made
    text = std::move(*next);
    const std::size_t lines = LineFeeds(text);
    ReportDraw(attempt + 1, kMaxAttempts, lines, numlines);
    if (lines >= static_cast<std::size_t>(numlines)) return Regeneration::kMet;
  }
  EndProgress();  // the last text is drawn
  Say("Gave up after %d texts: none had %d lines\n", kMaxAttempts, numlines);
  return Regeneration::kGaveUp;
}

bool OutputIsAnInput(const char* outpath, const struct stat& st, const std::vector<InputId>& inputs) {
  if (!S_ISREG(st.st_mode)) return false;
  const InputId* input = FindInputId(inputs, st.st_dev, st.st_ino);
  if (input == nullptr) return false;
  ReportErrorf("%s: the output file \"%s\" is the %s file \"%s\": nothing is written\n", kProgramName,
               outpath, input->list ? "list" : "input", input->name.c_str());
  return true;
}

Output DoOutput(const char* outpath, const Model& model, int numlines, unsigned files_read,
                const std::vector<InputId>& inputs, unsigned threads) {
  int fd = -1;
  if (!IsStandardStream(outpath))
    fd = OpenRetry(outpath, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  else if (StandardStreamWasClosed(STDOUT_FILENO))
    errno = EBADF;
  else
    fd = STDOUT_FILENO;
  const int open_errno = errno;
  Drawn drawn = DrawAndReady(fd, outpath, model, numlines, threads, inputs);
  std::optional<std::string>& text = drawn.text;
  if (fd < 0) {
    EndProgress();
    errno = open_errno;
    std::perror(outpath);
    return Output::kOpenFailed;
  }
  bool ok = text.has_value();
  if (ok && !LineNumberCheck(*text, numlines))
    ok = MeetLineMinimum(model, numlines, *text) == Regeneration::kMet;
  EndProgress();  // the text is drawn
  if (!text)
    std::fprintf(stderr, "%s: no text: %s\n", kProgramName,
                 files_read == 0 ? "no input file could be read" : kNoTextReason);
  // A file not readied while the text was drawn is readied now.
  Written written = Written::kFailed;
  if (ok) {
    if (!drawn.tried) Ready(drawn, fd, outpath, inputs);
    written = drawn.readied;
    errno = drawn.error;
    if (written == Written::kDone && !WriteAll(fd, text->data(), text->size(), drawn.offset))
      written = Written::kFailed;
  }
  if (ok && written == Written::kFailed) std::perror(outpath);
  if (written == Written::kLocked)
    std::fprintf(stderr, "%s: the output file \"%s\" is locked by another process: gave up after %u s "
                 "(GABBLOR_LOCK_WAIT), nothing is written\n",
                 kProgramName, outpath, lock_wait_seconds);
  ok = ok && written == Written::kDone;
  // A text on the terminal ends where its last word does: the banner after
  // it, on the same terminal, starts a line of its own.
  if (ok && IsStandardStream(outpath) && !text->empty() && text->back() != '\n' &&
      isatty(STDOUT_FILENO) == 1 && isatty(STDERR_FILENO) == 1)
    std::fputc('\n', stderr);
  if (CloseFd(fd) != 0 && ok) {
    std::perror(outpath);
    ok = false;
  }
  if (written == Written::kIsAnInput) return Output::kIsAnInput;
  if (written == Written::kLocked) return Output::kLocked;
  return ok ? Output::kWritten : Output::kNotWritten;
}

namespace {

// The command lines that name no files: help, the version, a lone
// unknown option, a wrong number of words. Gives the exit status, or none
// where the command line names files.
std::optional<int> AnswerWithoutFiles(int argc, char** argv) {
  if (argc == 2) {
    if (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0) {
      PrintHelp(argv[1][1] == '-');
      return 0;
    }
    if (std::strcmp(argv[1], "--version") == 0) {
      std::printf("%s %s\n", kProgramName, GABBLOR_VERSION);
      return 0;
    }
    std::printf("Option %s not recognized\n", argv[1]);
    std::printf("use: \"gabblor -h\" for help\n");
    PrintBanner();
    return 1;
  }
  if (argc < 3 || argc > 6) {
    PrintUsage();
    PrintBanner();
    return 1;
  }
  return std::nullopt;
}

// The options after the two file names: -n and its line count, -l.
// Reports the first that stops the run and returns false; an unknown
// option with a good prefix is reported and passed over.
bool ReadOptions(int argc, char** argv, int& numlines, bool& list_mode) {
  for (int i = 3; i < argc; ++i) {
    const char* word = argv[i];
    if (word[0] != '-' && word[0] != '/') {
      Say("Unrecognized option prefix %c\n", word[0]);
      return false;
    }
    if (word[1] == 'n') {
      if (i + 1 == argc) {
        Say("Expected a positive number after %s\n", word);
        return false;
      }
      const char* number = argv[++i];
      if (number[0] < '0' || number[0] > '9') {
        Say("Expected a positive number but found %s\n", number);
        return false;
      }
      numlines = ParseLineCount(number);
    } else if (word[1] == 'l') {
      list_mode = true;
    } else {
      Say("Unrecognized option %s\n", word);
    }
  }
  return true;
}

// GABBLOR_THREADS, GABBLOR_SEED, GABBLOR_LOCK_WAIT and GABBLOR_MEMORY
// (into budget; its source stays empty where it is unset), read and
// checked: returns the thread count, or 0 after reporting a bad value.
unsigned ReadEnvironment(MemoryBudget& budget) {
  const char* bad_threads = nullptr;
  const unsigned threads = ThreadCount(&bad_threads);
  if (threads == 0) {
    std::fprintf(stderr, "%s: GABBLOR_THREADS must be a whole number from 1 to %u, not \"%s\"\n",
                 kProgramName, kMaxThreads, bad_threads);
    return 0;
  }
  const char* bad_seed = nullptr;
  if (!ReadSeedVariable(&bad_seed)) {
    std::fprintf(stderr, "%s: GABBLOR_SEED must be a whole number from 0 to 4294967295, not \"%s\"\n",
                 kProgramName, bad_seed);
    return 0;
  }
  const char* bad_wait = nullptr;
  if (!ReadLockWait(&bad_wait)) {
    std::fprintf(stderr, "%s: GABBLOR_LOCK_WAIT must be a whole number of seconds from 0 to 4294967295, not \"%s\"\n",
                 kProgramName, bad_wait);
    return 0;
  }
  const char* bad_memory = nullptr;
  if (!ReadMemoryVariable(budget, &bad_memory)) {
    std::fprintf(stderr,
                 "%s: GABBLOR_MEMORY must be a size from 1 byte to 2^64 - 1: a whole number of bytes, or of K, M, "
                 "G or T (powers of 1024), not \"%s\"\n",
                 kProgramName, bad_memory);
    return 0;
  }
  return threads;
}

// The in-memory build of a corpus peaks at about this much over its
// bytes, and a few MB more (measured on the benchmark's corpora: 1.1 to
// 5.4 bytes a corpus byte, the most on small and skewed corpora): a corpus
// that may take more than the budget is built in windows.
constexpr std::uint64_t kPeakBase = std::uint64_t{16} << 20;
constexpr double kPeakPerByte = 5.5;

// The windowed build, once the read has passed what the in-memory build
// may take: its plan, the build, and the sink the read hands its windows to.
struct Windowed {
  BuildPlan plan;
  std::unique_ptr<WindowBuild> build;
  WindowSink sink;
};

// A window of a sixty-fourth of the budget: its bytes, its ids and its
// records, about 3.5 times its bytes, stand beside the words, which take
// the most of it.
std::size_t WindowBytes(std::uint64_t budget) {
  return static_cast<std::size_t>(
      std::clamp<std::uint64_t>(budget / 64, std::uint64_t{2} << 20, std::uint64_t{64} << 20));
}

// The read hands a window on once it holds WindowBytes, its last round
// reaching past that by a window at most; the corpus read before the build
// knew it would not fit (up to what the in-memory build may take) is cut
// in windows too.
BuildPlan WindowPlan(const MemoryBudget& budget, unsigned threads) {
  BuildPlan plan = PlanBuild(WindowBytes(budget.bytes), threads);
  plan.window_bytes = 2 * WindowBytes(budget.bytes);
  plan.keys = DrawHashKeys();
  plan.memory_budget = budget;
  return plan;
}

// Where the budget is bounded, the read hands its windows to the windowed
// build once the corpus passes what the in-memory build may take in it.
// corpus_bytes: the corpus's size, where known ahead (else UINT64_MAX).
void PrepareWindows(Windowed& windowed, unsigned threads, const MemoryBudget& budget, std::uint64_t corpus_bytes) {
  if (budget.bytes == kUnboundedMemory) return;
  const double fits =
      budget.bytes > kPeakBase ? static_cast<double>(budget.bytes - kPeakBase) / kPeakPerByte : 0.0;
  windowed.sink.bytes = static_cast<std::size_t>(std::max(fits, 1.0));
  windowed.sink.take = [&windowed, budget, threads, corpus_bytes](Corpus& corpus, bool open) {
    if (!windowed.build) {
      windowed.plan = WindowPlan(budget, threads);
      windowed.build = StartWindowBuild(windowed.plan, ScratchFolder(), corpus_bytes == UINT64_MAX ? 0 : corpus_bytes);
      windowed.sink.bytes = WindowBytes(budget.bytes);
    }
    windowed.build->AddWindow(corpus, open);
  };
}

// The size of the corpus to come where it is known before the read: the
// one input's, when it is a regular file; else UINT64_MAX.
std::uint64_t CorpusBytesAhead(const char* inpath, bool list_mode) {
  struct stat in_st{};
  if (list_mode || StatPath(inpath, STDIN_FILENO, &in_st) != 0 || !S_ISREG(in_st.st_mode)) return UINT64_MAX;
  return static_cast<std::uint64_t>(in_st.st_size);
}

// The corpus read (or, from a fresh kept model, what its read printed
// replayed): false after reporting why no text can be made. corpus_bytes:
// its size where known ahead (CorpusBytesAhead). A corpus past the budget
// goes to the windowed build as it is read.
bool ReadCorpus(char** argv, bool list_mode, unsigned threads, std::uint64_t corpus_bytes, const MemoryBudget& budget,
                KeptModel& kept, Corpus& corpus, unsigned& files_read, std::vector<InputId>& inputs,
                Windowed& windowed) {
  // The workers a regular input file of this size will be built with start
  // while it is read.
  if (corpus_bytes != UINT64_MAX && !kept.fresh)
    StartWorkersAhead(PlanBuild(static_cast<std::size_t>(corpus_bytes), threads).threads);
  Load loaded = Load::kDone;
  if (!kept.fresh) PrepareWindows(windowed, threads, budget, corpus_bytes);
  WindowSink* sink = windowed.sink.take ? &windowed.sink : nullptr;
  if (kept.fresh)
    ReplayLoad(kept, files_read, inputs);
  else
    loaded = list_mode ? LoadManyInfiles(argv[1], corpus, threads, files_read, &inputs, sink)
                       : LoadOneInfile(argv[1], corpus, threads, files_read, &inputs, sink);
  MarkStage("read");
  if (loaded == Load::kListFailed) return false;
  if (loaded == Load::kInputFailed) {
    ReportErrorf("%s: no text: %s\n", kProgramName,
                 files_read == 0 ? "no input file could be read" : "an input file could not be read");
    return false;
  }
  return true;
}

// The windowed build ended: the corpus's last window, then the batches,
// into the kept model's file, else a scratch file; drawn from its mapping.
Model BuildInWindows(char** argv, bool list_mode, KeptModel& kept, Corpus& corpus, const std::vector<InputId>& inputs,
                     Windowed& windowed) {
  WindowBuild& build = *windowed.build;
  build.AddWindow(corpus, false);
  RecordLoad(kept, argv[1], list_mode, inputs, nullptr);
  const std::string folder = ScratchFolder();
  auto file = std::make_unique<ModelFileOut>();
  if (kept.write && !OpenModelFileOut(kept.path, folder, *file)) {
    ReportErrorf("%s: %s: the model is not kept: %s\n", kProgramName, kept.path, std::strerror(errno));
    file = std::make_unique<ModelFileOut>();
  }
  if (file->fd < 0 && !OpenModelFileOut(nullptr, folder, *file)) ScratchFailed(folder, errno);
  build.PredictScratchPeak(file->path == nullptr);
  Model model = build.Finish(*file, kept.record);
  ReportSpill(build.windows, build.batches, build.spilled, build.predicted, build.predicted_peak);
  kept.write = false;
  return model;
}

// The model: mapped from a fresh kept model, or built from the corpus (and
// kept, where GABBLOR_MODEL asks). draw_threads: the workers that may draw
// the text beside cutting the output file (a mapped model is drawn first).
Model MakeModel(char** argv, bool list_mode, unsigned threads, const MemoryBudget& budget, KeptModel& kept,
                Corpus& corpus, const std::vector<InputId>& inputs, unsigned& draw_threads, Windowed& windowed) {
  draw_threads = 1;
  if (kept.fresh) return MappedModelOf(kept.mapped);
  if (windowed.build) return BuildInWindows(argv, list_mode, kept, corpus, inputs, windowed);
  BuildPlan plan = PlanBuild(corpus.bytes.size(), threads);
  plan.keys = DrawHashKeys();
  plan.memory_budget = budget;
  RecordLoad(kept, argv[1], list_mode, inputs, &corpus);
  Model model = BuildModel(corpus, plan);
  if (kept.write) {
    WriteKeptModel(kept, model, plan.threads);
    MarkStage("keep");
  }
  draw_threads = plan.threads;
  return model;
}

}  // namespace

int RunMain(int argc, char** argv) {
  std::set_new_handler(OnOutOfMemory);
  KeepStandardStreamsOpen();
  IgnoreFileSizeSignal();
  StartStages();
  TuneHeap();
  // Line by line, so messages and perror reports interleave in order when
  // both streams go to one place; in a buffer of the program's own, so that
  // a message printed while a text is drawn takes no memory.
  static char stdout_buffer[BUFSIZ];
  std::setvbuf(stdout, stdout_buffer, _IOLBF, sizeof stdout_buffer);
  if (const std::optional<int> status = AnswerWithoutFiles(argc, argv)) return *status;
  // The text goes to the standard output: it carries the text alone.
  if (IsStandardStream(argv[2])) SendMessagesToErrorStream();
  int numlines = 0;
  bool list_mode = false;
  if (!ReadOptions(argc, argv, numlines, list_mode)) return 1;
  MemoryBudget budget;
  const unsigned threads = ReadEnvironment(budget);
  if (threads == 0) return 1;
  // A model kept in GABBLOR_MODEL's file, fresh, is drawn from without
  // reading the corpus; otherwise the run builds, and keeps what it built.
  KeptModel kept;
  if (!OpenKeptModel(argv[1], argv[2], list_mode, threads, kept)) return 1;
  // From the read to the text drawn, the progress line may stand; not
  // while a corpus is typed at the terminal, where it would run into the
  // typing.
  struct ProgressRun {
    explicit ProgressRun(bool on) {
      if (on) BeginProgress();
    }
    ~ProgressRun() { EndProgress(); }
  } progress_run(!IsStandardStream(argv[1]) || isatty(STDIN_FILENO) != 1);
  Corpus corpus;
  unsigned files_read = 0;
  std::vector<InputId> inputs;
  // The budget is known before the read, while the process holds little
  // of its own: the limits are read for a corpus that may need them.
  const std::uint64_t corpus_bytes = kept.fresh ? 0 : CorpusBytesAhead(argv[1], list_mode);
  if (!kept.fresh) {
    budget = BudgetForCorpus(budget, corpus_bytes);
    ReportBudget(budget);
  }
  Windowed windowed;
  if (!ReadCorpus(argv, list_mode, threads, corpus_bytes, budget, kept, corpus, files_read, inputs, windowed))
    return 1;
  // An output that is an input is refused before the model is built; an
  // output that does not exist yet is none. DoOutput checks the file it
  // opens again.
  struct stat out_st{};
  if (StatPath(argv[2], STDOUT_FILENO, &out_st) == 0 && OutputIsAnInput(argv[2], out_st, inputs)) return 1;
  if (KeptModelIsAnInput(kept, inputs)) return 1;
  unsigned draw_threads = 1;
  Model model = MakeModel(argv, list_mode, threads, budget, kept, corpus, inputs, draw_threads, windowed);
  Output result;
  try {
    result = DoOutput(argv[2], model, numlines, files_read, inputs, draw_threads);
  } catch (const ModelDamaged& damage) {
    ReportDamagedWalk(kept, damage);
    return 1;
  }
  FinishKeptModel(kept);
  MarkStage("write");
  if (StagesOn()) ReportModelBytes(model.mapped ? model.mapped->size : ModelBytes(model));
  if (result == Output::kOpenFailed || result == Output::kIsAnInput || result == Output::kLocked) return 1;
  PrintBanner();
  return result == Output::kWritten ? 0 : 1;
}
