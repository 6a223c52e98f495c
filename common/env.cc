#include "common/env.h"

#include <charconv>
#include <cstdlib>
#include <cstring>

NumberVariable ReadNumberVariable(const char* name, std::uint32_t& n, const char** bad) {
  *bad = nullptr;
  const char* value = std::getenv(name);
  if (value == nullptr) return NumberVariable::kUnset;
  const char* end = value + std::strlen(value);
  // from_chars takes no sign and no blank, and fails on an empty string and
  // past 32 bits.
  const auto [stop, ec] = std::from_chars(value, end, n);
  if (ec != std::errc() || stop != end) {
    *bad = value;
    return NumberVariable::kBad;
  }
  return NumberVariable::kSet;
}
