// Worker threads for the model build. Work is cut into pieces that workers
// take in turn; results are put together in stream order by the caller, so
// nothing a worker makes depends on how many workers there are.
#pragma once

#include <atomic>
#include <cstddef>
#include <system_error>
#include <thread>
#include <vector>

// The threads the build may use: GABBLOR_THREADS when set, else the CPUs
// this process may run on (its affinity mask). 0 when GABBLOR_THREADS is not
// a whole number from 1 to kMaxThreads; `bad` then points at its value.
unsigned ThreadCount(const char** bad);
inline constexpr unsigned kMaxThreads = 1024;

// Runs fn(worker) for worker 0 .. threads - 1, on the calling thread and
// up to threads - 1 more, and waits for all. One thread runs fn(0) in
// place. When the system cannot start another thread (short of memory, or
// of processes) the workers started so far are all there is: callers hand
// out their work from a queue, so fewer workers only take longer.
template <class Fn>
void RunWorkers(unsigned threads, Fn fn) {
  if (threads <= 1) {
    fn(0u);
    return;
  }
  std::vector<std::thread> pool;
  pool.reserve(threads - 1);
  for (unsigned w = 1; w < threads; ++w) {
    try {
      pool.emplace_back([&fn, w] { fn(w); });
    } catch (const std::system_error&) {
      break;
    }
  }
  fn(0u);
  for (std::thread& t : pool) t.join();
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
