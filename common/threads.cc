#include "common/threads.h"

#include <sched.h>

#include <charconv>
#include <cstdlib>
#include <cstring>

unsigned ThreadCount(const char** bad) {
  *bad = nullptr;
  if (const char* value = std::getenv("GABBLOR_THREADS")) {
    unsigned n = 0;
    const char* end = value + std::strlen(value);
    const auto [stop, ec] = std::from_chars(value, end, n);
    if (ec != std::errc() || stop != end || n < 1 || n > kMaxThreads) {
      *bad = value;
      return 0;
    }
    return n;
  }
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n >= 1) return n > static_cast<int>(kMaxThreads) ? kMaxThreads : static_cast<unsigned>(n);
  }
  const unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 1 : n > kMaxThreads ? kMaxThreads : n;
}
