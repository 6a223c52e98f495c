/*
 * Prints time and memory lines on stderr for a run whose environment has a non-empty
 * GABBLOR_STAGES. StartStages reads that switch and sets the first time mark, so it has to come
 * before the first MarkStage. Each MarkStage then reports the time since the previous mark and
 * sets a new one. The switch and the mark are plain statics without a lock, so marks from several
 * threads at once would race.
 */
#include "common/stages.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "common/io.h"
#include "common/program.h"
#include "common/progress.h"

namespace {

bool stages_on = false;
timespec last_mark{};

// The resident set in bytes, from /proc/self/statm's second field; false
// when it cannot be read.
bool ResidentBytes(double& bytes) {
  const int fd = OpenRetry("/proc/self/statm", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buf[128];
  // One byte is held back for the NUL that sscanf needs.
  const ssize_t got = ReadRetry(fd, buf, sizeof buf - 1);
  CloseFd(fd);
  if (got <= 0) return false;
  buf[got] = '\0';
  unsigned long long size = 0, resident = 0;
  if (std::sscanf(buf, "%llu %llu", &size, &resident) != 2) return false;
  // statm counts pages: 2560 pages of 4096 bytes are 10,485,760 bytes, shown as 10 MB.
  bytes = static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE));
  return true;
}

}  // namespace

void StartStages() {
  const char* value = std::getenv("GABBLOR_STAGES");
  stages_on = value != nullptr && *value != '\0';
  if (stages_on) clock_gettime(CLOCK_MONOTONIC, &last_mark);
}

bool StagesOn() { return stages_on; }

void MarkStage(const char* stage) {
  // Runs even with the switch off; only the lines below depend on it.
  ReportStage(stage);
  if (!stages_on) return;
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  // The nanosecond part may be negative and still sums right: from 5.9 s to 7.1 s is 2 - 0.8 = 1.2
  // s.
  const double seconds =
      static_cast<double>(now.tv_sec - last_mark.tv_sec) + static_cast<double>(now.tv_nsec - last_mark.tv_nsec) * 1e-9;
  double resident = 0;
  std::uint64_t anonymous = 0;
  // Either reading may fail, so the resident set is tried again alone before the line falls back
  // to time only.
  if (ResidentBytes(resident) && ReadStatusBytes("/", "RssAnon:", anonymous))
    std::fprintf(stderr, "%s: stage %s %.3f s, resident %.0f MB, anonymous %.0f MB\n", kProgramName, stage, seconds,
                 resident / 1e6, static_cast<double>(anonymous) / 1e6);
  else if (ResidentBytes(resident))
    std::fprintf(stderr, "%s: stage %s %.3f s, resident %.0f MB\n", kProgramName, stage, seconds, resident / 1e6);
  else
    std::fprintf(stderr, "%s: stage %s %.3f s\n", kProgramName, stage, seconds);
  // The next stage's time starts after this report.
  clock_gettime(CLOCK_MONOTONIC, &last_mark);
}

void ReportModelBytes(std::size_t bytes) {
  if (stages_on) std::fprintf(stderr, "%s: model %zu bytes\n", kProgramName, bytes);
}

void ReportBudget(const MemoryBudget& budget) {
  if (!stages_on) return;
  // kUnboundedMemory marks the lack of a limit, so only the source is printed, not a byte count.
  if (budget.bytes == kUnboundedMemory)
    std::fprintf(stderr, "%s: budget %s\n", kProgramName, budget.source);
  else
    std::fprintf(stderr, "%s: budget %llu bytes (%s), from %s\n", kProgramName,
                 static_cast<unsigned long long>(budget.bytes), FormatBytes(budget.bytes).c_str(), budget.source);
}

void ReportSpill(std::uint64_t windows, std::uint64_t batches, std::uint64_t bytes, std::uint64_t predicted,
                 std::uint64_t peak) {
  if (stages_on)
    std::fprintf(stderr,
                 "%s: spill %llu windows, %llu batches, %llu bytes (predicted %llu), scratch peak predicted %llu "
                 "bytes\n",
                 kProgramName, static_cast<unsigned long long>(windows), static_cast<unsigned long long>(batches),
                 static_cast<unsigned long long>(bytes), static_cast<unsigned long long>(predicted),
                 static_cast<unsigned long long>(peak));
}
