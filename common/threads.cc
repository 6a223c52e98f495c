#include "common/threads.h"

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

// Threads that wait for jobs. Worker 0 is whoever hands the job out; the
// others join it while it is open, which it is until worker 0 has run its
// part. A worker that wakes after that skips the job: on a small corpus
// worker 0 often does all the work before another thread is even running,
// and must not then wait for threads to wake just to find nothing left.
// For the same reason threads are started in the background: the thread
// that first asks for workers starts one, and every new thread starts up
// to two more before it takes work, so that they come up in a tree while
// the work goes on.
struct Pool {
  std::mutex mutex;
  std::condition_variable wake;     // a new job, or the end
  std::condition_variable done;     // the last worker of a closed job finished
  std::condition_variable started;  // the last start under way ended
  std::vector<pthread_t> threads;   // pool threads, in the order they started
  unsigned wanted = 1;              // workers 0 .. wanted - 1 are to run
  unsigned next = 1;                // the next worker to start
  unsigned starting = 0;            // starts under way
  bool refused = false;             // the system refused a thread: no more are tried
  std::uint64_t generation = 0;     // jobs handed out
  unsigned taking_part = 0;         // workers 0 .. taking_part - 1 may run the job
  bool open = false;                // pool threads may still join the job
  // Pool threads at the job. It is what lets a worker read `invoke` and
  // `job` after it lets go of the lock: they are set, under the lock, only
  // by RunOnPool, which closes the job and waits for `running` to reach 0
  // before it returns, so no next job can change them while a worker still
  // reads them; and a worker that joined under the lock sees what was set
  // before it.
  unsigned running = 0;
  void (*invoke)(void*, unsigned) = nullptr;
  void* job = nullptr;
  bool stop = false;

  ~Pool() {
    {
      std::unique_lock<std::mutex> lock(mutex);
      stop = true;  // no start begins after this
      started.wait(lock, [&] { return starting == 0; });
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
    if (worker >= pool.taking_part || !pool.open) continue;
    ++pool.running;
    lock.unlock();
    pool.invoke(pool.job, worker);
    lock.lock();
    if (--pool.running == 0 && !pool.open) pool.done.notify_one();
  }
}

// Never destroyed: at exit its threads wait for work, and the system ends
// them with the process. Waking each to end it and waiting for it would
// cost the run more than a small corpus's whole count.
Pool& ThePool() {
  static Pool& pool = *new Pool;
  return pool;
}

bool StartNext(Pool& pool);

void* WorkerMain(void* worker) {
  Pool& pool = ThePool();
  if (StartNext(pool)) StartNext(pool);
  WorkerLoop(pool, static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(worker)));
  return nullptr;
}

// Starts the next worker wanted; false when none is wanted or the system
// has no room for its thread (memory, or processes), which ends the starts:
// the workers running are all there is.
bool StartNext(Pool& pool) {
  unsigned worker = 0;
  {
    std::lock_guard<std::mutex> lock(pool.mutex);
    if (pool.stop || pool.refused || pool.next >= pool.wanted) return false;
    worker = pool.next++;
    ++pool.starting;
  }
  pthread_attr_t attr;
  bool ok = pthread_attr_init(&attr) == 0;
  pthread_t thread{};
  if (ok) {
    // A size the system refuses (below its minimum) leaves the default.
    pthread_attr_setstacksize(&attr, kWorkerStack);
    ok = pthread_create(&thread, &attr, WorkerMain, reinterpret_cast<void*>(std::uintptr_t{worker})) == 0;
    pthread_attr_destroy(&attr);
  }
  std::lock_guard<std::mutex> lock(pool.mutex);
  if (ok) {
    pool.threads.push_back(thread);  // reserved: cannot fail
  } else {
    pool.refused = true;
  }
  if (--pool.starting == 0) pool.started.notify_all();
  return ok;
}

// Under the pool's lock: `threads` workers are wanted; whether a start is
// to begin (none is under way, and a worker wanted is not yet started).
bool WantWorkers(Pool& pool, unsigned threads) {
  if (pool.threads.capacity() == 0) pool.threads.reserve(kMaxThreads);
  pool.wanted = std::max(pool.wanted, std::min(threads, kMaxThreads));
  return pool.starting == 0 && pool.next < pool.wanted && !pool.refused;
}

}  // namespace

void StartWorkersAhead(unsigned threads) {
  if (threads <= 1) return;
  Pool& pool = ThePool();
  bool start = false;
  {
    std::lock_guard<std::mutex> lock(pool.mutex);
    start = WantWorkers(pool, threads);
  }
  if (start) StartNext(pool);
}

void threads_detail::RunOnPool(unsigned threads, void (*invoke)(void*, unsigned), void* job) {
  assert(!in_worker && "a worker hands out no work of its own");
  Pool& pool = ThePool();
  bool start = false;
  {
    std::lock_guard<std::mutex> lock(pool.mutex);
    start = WantWorkers(pool, threads);
    // Workers still starting join when they are up, if the job is open.
    pool.taking_part = threads;
    pool.open = true;
    pool.invoke = invoke;
    pool.job = job;
    ++pool.generation;
  }
  pool.wake.notify_all();
  if (start) StartNext(pool);
  in_worker = true;
  invoke(job, 0);
  in_worker = false;
  std::unique_lock<std::mutex> lock(pool.mutex);
  pool.open = false;
  pool.done.wait(lock, [&] { return pool.running == 0; });
}
