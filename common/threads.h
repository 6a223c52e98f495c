// Worker threads for the model build. Work is cut into pieces that workers
// take in turn; results are put together in stream order by the caller, so
// nothing a worker makes depends on how many workers there are.
#pragma once

#include <atomic>
#include <cstddef>

// The threads the build may use: the CPUs this process may run on (its
// affinity mask), or GABBLOR_THREADS when set and fewer. 0 when
// GABBLOR_THREADS is not a whole number from 1 to kMaxThreads; `bad` then
// points at its value.
unsigned ThreadCount(const char** bad);
inline constexpr unsigned kMaxThreads = 1024;

// Starts the pool's threads for a build that will use `threads` workers,
// in the background and ahead of its first job: on a small corpus they come
// up while the corpus is read rather than while the first stage that wants
// them runs. Returns at once; a thread the system refuses is not tried
// again, as in a job.
void StartWorkersAhead(unsigned threads);

namespace threads_detail {
// Runs invoke(job, 0) on the calling thread and invoke(job, worker), for
// worker 1 .. threads - 1, on those of the pool's threads that join the job
// before invoke(job, 0) returns. The threads are started in the background
// on first need and then wait between jobs: starting threads for every
// stage would cost more than a small corpus's whole build.
void RunOnPool(unsigned threads, void (*invoke)(void*, unsigned), void* job);
}  // namespace threads_detail

// Runs fn(0) on the calling thread and fn(worker), for worker 1 .. threads
// - 1, on each of up to threads - 1 more that is running before fn(0)
// returns, and waits for those that started. One thread runs fn(0) in
// place. So a worker whose thread wakes late, or that the system cannot
// start (short of memory, or of processes), takes no part: callers hand
// out their work from a queue, which the workers that run empty.
// REQUIRES: not called from inside a worker.
template <class Fn>
void RunWorkers(unsigned threads, Fn fn) {
  if (threads <= 1) {
    fn(0u);
    return;
  }
  threads_detail::RunOnPool(
      threads, [](void* job, unsigned worker) { (*static_cast<Fn*>(job))(worker); }, &fn);
}

// Hands out the indexes 0 .. n - 1 to whichever worker asks next.
struct alignas(64) WorkQueue {
  std::atomic<std::size_t> next{0};
  std::size_t n = 0;
  // false once every index is handed out.
  bool Take(std::size_t& i) {
    i = next.fetch_add(1, std::memory_order_relaxed);
    return i < n;
  }
};

// Runs fn(worker, i) for every i in 0 .. n - 1 on up to `threads` workers,
// each taking the next index when it is free.
template <class Fn>
void ForEachPiece(unsigned threads, std::size_t n, Fn fn) {
  WorkQueue queue;
  queue.n = n;
  const unsigned workers = n < threads ? static_cast<unsigned>(n) : threads;
  RunWorkers(workers, [&](unsigned worker) {
    for (std::size_t i; queue.Take(i);) fn(worker, i);
  });
}
