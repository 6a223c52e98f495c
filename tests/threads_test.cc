#include "common/threads.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// The CPUs of the calling thread's mask, in order.
std::vector<int> MaskCpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  std::vector<int> cpus;
  if (sched_getaffinity(0, sizeof set, &set) != 0) return cpus;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
    if (CPU_ISSET(cpu, &set)) cpus.push_back(cpu);
  return cpus;
}

// The thread count with GABBLOR_THREADS set to value (unset for nullptr),
// the calling thread allowed on the first `cpus` CPUs of its mask.
unsigned CountOn(const std::vector<int>& mask, std::size_t cpus, const char* value) {
  cpu_set_t set;
  CPU_ZERO(&set);
  for (std::size_t i = 0; i < cpus; ++i) CPU_SET(mask[i], &set);
  EXPECT_EQ(0, sched_setaffinity(0, sizeof set, &set));
  if (value != nullptr) {
    setenv("GABBLOR_THREADS", value, 1);
  } else {
    unsetenv("GABBLOR_THREADS");
  }
  const char* bad = nullptr;
  const unsigned n = ThreadCount(&bad);
  EXPECT_EQ(nullptr, bad) << (value ? value : "unset");
  return n;
}

}  // namespace

TEST(ThreadCount, NeverMoreThanTheCpusOfTheMask) {
  const std::vector<int> mask = MaskCpus();
  ASSERT_FALSE(mask.empty());
  const struct {
    std::size_t cpus;
    const char* value;
    unsigned want;
  } cases[] = {
      {1, nullptr, 1}, {1, "1", 1}, {1, "2", 1}, {1, "1024", 1},
      {2, nullptr, 2}, {2, "1", 1}, {2, "2", 2}, {2, "3", 2}, {2, "1024", 2},
  };
  for (const auto& c : cases) {
    if (c.cpus > mask.size()) continue;  // a machine of one CPU
    EXPECT_EQ(c.want, CountOn(mask, c.cpus, c.value)) << c.cpus << " CPUs, " << (c.value ? c.value : "unset");
  }
  const unsigned all = static_cast<unsigned>(std::min<std::size_t>(mask.size(), kMaxThreads));
  EXPECT_EQ(all, CountOn(mask, mask.size(), "1024"));
  EXPECT_EQ(all, CountOn(mask, mask.size(), nullptr));
  unsetenv("GABBLOR_THREADS");
}

TEST(ThreadPool, EveryPieceRunsOnceWhateverJoins) {
  // Jobs one after another on the one pool, with more and fewer workers and
  // pieces than threads: workers that start or wake late join a job while
  // it is open or skip it, and no piece is lost or run twice.
  std::vector<std::atomic<int>> runs(64);
  for (unsigned job = 0; job < 300; ++job) {
    const unsigned threads = 1 + job % 9;
    const std::size_t n = (job * 7) % 64;
    for (auto& r : runs) r.store(0);
    std::atomic<bool> bad_worker{false};
    ForEachPiece(threads, n, [&](unsigned worker, std::size_t i) {
      if (worker >= threads) bad_worker.store(true);
      runs[i].fetch_add(1);
    });
    EXPECT_FALSE(bad_worker.load()) << "job " << job;
    for (std::size_t i = 0; i < runs.size(); ++i)
      ASSERT_EQ(i < n ? 1 : 0, runs[i].load()) << "job " << job << " piece " << i;
  }
}
