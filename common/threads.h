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

// Makes every thread allocate from one heap, which grows and shrinks in
// steps of a few megabytes. Called once, before any worker starts. The C
// library would give each worker a heap of its own, reserving 64 MB of
// address space apiece: under an address-space limit a run on all cores
// then fails where one thread passes. Small steps would make the heap
// grow and shrink while workers run, and each shrink interrupts every core
// the process runs on.
void ShareOneHeap();

namespace threads_detail {
// Runs invoke(job, worker) for worker 0 .. threads - 1 on the calling thread
// and the pool's threads, which are started on first need and then wait
// between jobs: starting threads for every stage would cost more than a
// small corpus's whole build.
void RunOnPool(unsigned threads, void (*invoke)(void*, unsigned), void* job);
}  // namespace threads_detail

// Runs fn(worker) for worker 0 .. threads - 1, on the calling thread and
// up to threads - 1 more, and waits for all. One thread runs fn(0) in
// place. When the system cannot start another thread (short of memory, or
// of processes) the workers started so far are all there is: callers hand
// out their work from a queue, so fewer workers only take longer.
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
