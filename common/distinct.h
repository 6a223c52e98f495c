// How many distinct values a stream holds, about (HyperLogLog, 2^14
// registers: some 1% off from a few thousand values on). The windowed
// build keeps one of the records it spills, to foresee
// the model file's size before the buckets are counted.
#pragma once

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

class DistinctSketch {
 public:
  static constexpr unsigned kBits = 14;

  // A value, by a 64-bit hash of it whose bits are all well mixed.
  void Add(std::uint64_t hash) {
    std::uint8_t& reg = regs_[hash >> (64 - kBits)];
    const std::uint64_t rest = (hash << kBits) | (std::uint64_t{1} << (kBits - 1));  // a rank of 51 at most
    const auto rank = static_cast<std::uint8_t>(std::countl_zero(rest) + 1);
    reg = std::max(reg, rank);
  }
  void Merge(const DistinctSketch& other) {
    for (std::size_t j = 0; j < regs_.size(); ++j) regs_[j] = std::max(regs_[j], other.regs_[j]);
  }
  double Estimate() const {
    const double m = static_cast<double>(regs_.size());
    double sum = 0;
    std::size_t zeros = 0;
    for (const std::uint8_t r : regs_) {
      sum += std::ldexp(1.0, -r);
      zeros += r == 0;
    }
    const double raw = 0.7213 / (1 + 1.079 / m) * m * m / sum;
    // Few values: the empty registers count them better.
    if (raw <= 2.5 * m && zeros > 0) return m * std::log(m / static_cast<double>(zeros));
    return raw;
  }

 private:
  std::vector<std::uint8_t> regs_ = std::vector<std::uint8_t>(std::size_t{1} << kBits, 0);
};

// A 64-bit value's bits mixed into every bit of the result (a bijection).
inline std::uint64_t MixBits(std::uint64_t x) {
  x ^= x >> 33;
  x *= 0xff51afd7ed558ccdULL;
  x ^= x >> 33;
  x *= 0xc4ceb9fe1a85ec53ULL;
  x ^= x >> 33;
  return x;
}
