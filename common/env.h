// The environment variables that hold a number (GABBLOR_SEED,
// GABBLOR_THREADS, GABBLOR_LOCK_WAIT): read one way, strictly, so that a
// typo is reported rather than taken for some other number.
#pragma once

#include <cstdint>

enum class NumberVariable { kUnset, kSet, kBad };

// Reads variable `name` as a whole number from 0 to 2^32 - 1 in decimal
// digits alone: no sign, no blank, not empty. kSet puts it in n; kBad puts
// the variable's text in *bad (else nullptr).
NumberVariable ReadNumberVariable(const char* name, std::uint32_t& n, const char** bad);
