// Many small runs of bytes, laid end to end in a file, written by the
// workers in writes of about a MiB each: the model's bucket stores and the
// spill's buckets, thousands of them, most a few hundred bytes, cost a
// system call a MiB rather than one each.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "common/threads.h"

inline constexpr std::size_t kGatherBytes = std::size_t{1} << 20;

// Runs [0, n), run(i) giving run i's bytes, written end to end from offset
// `at` by write(data, bytes, offset), on up to `threads` workers; a run of
// a MiB or more is written where it lies, smaller ones gathered first.
template <class Run, class Write>
void WriteGathered(unsigned threads, std::size_t n, Run run, std::uint64_t at, Write write) {
  // The groups of runs that make each write: [firsts[g], firsts[g + 1]).
  std::vector<std::size_t> firsts{0};
  std::vector<std::uint64_t> offsets{at};
  std::uint64_t group = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t bytes = run(i).size();
    if (group > 0 && group + bytes > kGatherBytes) {
      firsts.push_back(i);
      offsets.push_back(at);
      group = 0;
    }
    group += bytes;
    at += bytes;
  }
  firsts.push_back(n);
  std::vector<std::vector<std::byte>> buffers(std::max(threads, 1u));
  ForEachPiece(threads, firsts.size() - 1, [&](unsigned worker, std::size_t g) {
    const std::size_t first = firsts[g], last = firsts[g + 1];
    if (last == first + 1) {
      const std::span<const std::byte> one = run(first);
      write(one.data(), one.size(), offsets[g]);
      return;
    }
    std::vector<std::byte>& buffer = buffers[worker];
    buffer.clear();
    for (std::size_t i = first; i < last; ++i) {
      const std::span<const std::byte> bytes = run(i);
      buffer.insert(buffer.end(), bytes.begin(), bytes.end());
    }
    write(buffer.data(), buffer.size(), offsets[g]);
  });
}
