#include "common/budget.h"

#include <cstdlib>

// GABBLOR_MEMORY: a whole number of bytes, or with K, M, G or T after it.
// Unset, the budget is unbounded.
bool ReadMemoryBudget(MemoryBudget& budget, const char** bad) {
  *bad = nullptr;
  const char* text = std::getenv("GABBLOR_MEMORY");
  if (text == nullptr) {
    budget = MemoryBudget{~std::uint64_t{0}, "unbounded"};
    return true;
  }
  std::uint64_t n = 0;
  const char* p = text;
  for (; *p >= '0' && *p <= '9'; ++p) {
    if (n > (~std::uint64_t{0} - 9) / 10) break;
    n = n * 10 + static_cast<std::uint64_t>(*p - '0');
  }
  unsigned shift = 0;
  switch (*p) {
    case 'K': shift = 10; break;
    case 'M': shift = 20; break;
    case 'G': shift = 30; break;
    case 'T': shift = 40; break;
    default: break;
  }
  if (shift != 0) ++p;
  if (p == text || *p != '\0' || (shift != 0 && n > (~std::uint64_t{0} >> shift))) {
    *bad = text;
    return false;
  }
  budget = MemoryBudget{n << shift, "GABBLOR_MEMORY"};
  return true;
}
