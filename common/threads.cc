#include "common/threads.h"

#include <malloc.h>
#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <cassert>
#include <charconv>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// The CPUs the calling thread may run on (its affinity mask), from 1 to
// kMaxThreads; the machine's CPUs when the mask cannot be read.
unsigned UsableCpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n >= 1) return n > static_cast<int>(kMaxThreads) ? kMaxThreads : static_cast<unsigned>(n);
  }
  const unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 1 : n > kMaxThreads ? kMaxThreads : n;
}

}  // namespace

unsigned ThreadCount(const char** bad) {
  *bad = nullptr;
  const unsigned cpus = UsableCpus();
  if (const char* value = std::getenv("GABBLOR_THREADS")) {
    unsigned n = 0;
    const char* end = value + std::strlen(value);
    const auto [stop, ec] = std::from_chars(value, end, n);
    if (ec != std::errc() || stop != end || n < 1 || n > kMaxThreads) {
      *bad = value;
      return 0;
    }
    // More workers than CPUs only take turns on them, each with its own
    // memory: a larger count is taken as the CPUs.
    return std::min(n, cpus);
  }
  return cpus;
}

void ShareOneHeap() {
#ifdef __GLIBC__
  mallopt(M_ARENA_MAX, 1);
  mallopt(M_TOP_PAD, 4 << 20);
#endif
}

namespace {

// A worker's stack. Workers run short loops over the build's data, which
// lies on the heap, never deep calls: a small stack keeps a pool of many
// workers from reserving 8 MB of address space each, as threads get by
// default. The sanitizers' frames are several times larger.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr std::size_t kWorkerStack = std::size_t{4} << 20;
#else
constexpr std::size_t kWorkerStack = std::size_t{256} << 10;
#endif

// Threads that wait for jobs. Worker 0 is whoever hands the job out.
struct Pool {
  std::mutex mutex;
  std::condition_variable wake;  // a new job, or the end
  std::condition_variable done;  // the last worker of a job finished
  std::vector<pthread_t> threads;  // workers 1, 2, ..
  std::uint64_t generation = 0;      // jobs handed out
  unsigned taking_part = 0;          // workers 0 .. taking_part - 1 run the job
  // Pool threads still at the job. It is what lets a worker read `invoke`
  // and `job` after it lets go of the lock: they are set, under the lock,
  // only by RunOnPool, which waits for `running` to reach 0 before it
  // returns, so no next job can change them while a worker still reads
  // them; and a worker that saw the new generation under the lock sees
  // what was set before it.
  unsigned running = 0;
  void (*invoke)(void*, unsigned) = nullptr;
  void* job = nullptr;
  bool stop = false;

  ~Pool() {
    {
      std::lock_guard<std::mutex> lock(mutex);
      stop = true;
    }
    wake.notify_all();
    for (pthread_t t : threads) pthread_join(t, nullptr);
  }
};

thread_local bool in_worker = false;

void WorkerLoop(Pool& pool, unsigned worker) {
  in_worker = true;
  std::uint64_t seen = 0;
  std::unique_lock<std::mutex> lock(pool.mutex);
  for (;;) {
    pool.wake.wait(lock, [&] { return pool.stop || pool.generation != seen; });
    if (pool.stop) return;
    seen = pool.generation;
    if (worker >= pool.taking_part) continue;
    lock.unlock();
    pool.invoke(pool.job, worker);
    lock.lock();
    if (--pool.running == 0) pool.done.notify_one();
  }
}

Pool& ThePool() {
  static Pool pool;
  return pool;
}

void* WorkerMain(void* worker) {
  WorkerLoop(ThePool(), static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(worker)));
  return nullptr;
}

// Starts pool thread `worker`; false when the system has no room for it
// (memory, or processes). REQUIRES: room in pool.threads for one more.
bool StartWorker(Pool& pool, unsigned worker) {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
  // A size the system refuses (below its minimum) leaves the default.
  pthread_attr_setstacksize(&attr, kWorkerStack);
  pthread_t thread;
  const int error = pthread_create(&thread, &attr, WorkerMain, reinterpret_cast<void*>(std::uintptr_t{worker}));
  pthread_attr_destroy(&attr);
  if (error != 0) return false;
  pool.threads.push_back(thread);
  return true;
}

}  // namespace

void threads_detail::RunOnPool(unsigned threads, void (*invoke)(void*, unsigned), void* job) {
  assert(!in_worker && "a worker hands out no work of its own");
  Pool& pool = ThePool();
  {
    std::lock_guard<std::mutex> lock(pool.mutex);
    pool.threads.reserve(threads);
    while (pool.threads.size() + 1 < threads && StartWorker(pool, static_cast<unsigned>(pool.threads.size() + 1))) {
    }
    pool.taking_part = std::min<unsigned>(threads, static_cast<unsigned>(pool.threads.size() + 1));
    pool.running = pool.taking_part - 1;
    pool.invoke = invoke;
    pool.job = job;
    ++pool.generation;
  }
  pool.wake.notify_all();
  in_worker = true;
  invoke(job, 0);
  in_worker = false;
  std::unique_lock<std::mutex> lock(pool.mutex);
  pool.done.wait(lock, [&] { return pool.running == 0; });
}
