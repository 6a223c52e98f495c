/*
 * Keeps the seed choice in two file-level variables that ReadSeedVariable sets and SeedDraws,
 * which must run after it, reads.
 */
#include "common/clock.h"

#include <sys/time.h>

#include <cstdint>
#include <cstdlib>

#include "common/env.h"

namespace {

bool seed_fixed = false;
std::uint32_t fixed_seed = 0;

}  // namespace

bool ReadSeedVariable(const char** bad) {
  const NumberVariable read = ReadNumberVariable("GABBLOR_SEED", fixed_seed, bad);
  seed_fixed = read == NumberVariable::kSet;
  return read != NumberVariable::kBad;
}

void SeedDraws() {
  if (seed_fixed) {
    std::srand(fixed_seed);
    return;
  }
  timeval tv{};
  gettimeofday(&tv, nullptr);
  // Without a fixed seed, runs that reach this within the same second draw the same sequence.
  std::srand(static_cast<unsigned>(tv.tv_sec));
}
