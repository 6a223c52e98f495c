#include "common/clock.h"

#include <sys/time.h>

#include <cstdlib>

void SeedFromClock() {
  timeval tv{};
  gettimeofday(&tv, nullptr);
  std::srand(static_cast<unsigned>(tv.tv_sec));
}
