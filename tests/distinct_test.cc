#include "common/distinct.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

// The sketch's estimate over streams of n distinct values, each given
// three times, from none to millions: exact-ish where few (the empty
// registers count them), within a few percent where many, and the same
// for two halves merged as for the whole.
TEST(DistinctSketch, EstimatesDistinctValues) {
  for (const std::uint64_t n : {0ull, 1ull, 10ull, 1000ull, 30000ull, 200000ull, 3000000ull}) {
    DistinctSketch whole, low, high;
    for (int pass = 0; pass < 3; ++pass)
      for (std::uint64_t v = 0; v < n; ++v) {
        whole.Add(MixBits(v));
        (v % 2 ? low : high).Add(MixBits(v));
      }
    low.Merge(high);
    const double got = whole.Estimate();
    EXPECT_NEAR(static_cast<double>(n), got, n < 100 ? 0.5 : 0.03 * static_cast<double>(n)) << n;
    EXPECT_EQ(got, low.Estimate()) << n;
  }
}

}  // namespace
