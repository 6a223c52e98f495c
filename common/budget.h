// The memory the build may take (GABBLOR_MEMORY, else a default from what
// the process may have).
#pragma once

#include <cstdint>

struct MemoryBudget {
  std::uint64_t bytes = 0;
  const char* source = "";
};

// GABBLOR_MEMORY if set (false with *bad on a bad value), else the default
// from the limits.
bool ReadMemoryBudget(MemoryBudget& budget, const char** bad);
