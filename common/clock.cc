#include "common/clock.h"

#include <sys/time.h>

#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

bool seed_fixed = false;
std::uint32_t fixed_seed = 0;

}  // namespace

bool ReadSeedVariable(const char** bad) {
  *bad = nullptr;
  seed_fixed = false;
  const char* value = std::getenv("GABBLOR_SEED");
  if (value == nullptr) return true;
  const char* end = value + std::strlen(value);
  std::uint32_t n = 0;
  // from_chars takes no sign and no blank, and fails on an empty string and
  // past 32 bits.
  const auto [stop, ec] = std::from_chars(value, end, n);
  if (ec != std::errc() || stop != end) {
    *bad = value;
    return false;
  }
  seed_fixed = true;
  fixed_seed = n;
  return true;
}

void SeedDraws() {
  if (seed_fixed) {
    std::srand(fixed_seed);
    return;
  }
  timeval tv{};
  gettimeofday(&tv, nullptr);
  std::srand(static_cast<unsigned>(tv.tv_sec));
}
