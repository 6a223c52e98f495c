#include "common/heap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <unistd.h>

#include "common/arena.h"

// Zeroing by pages: every byte of the range reads zero, however the range
// lies across pages (or within one), and not a byte around it changes. A
// zeroed array, written or given back, on one worker or several, is all
// zero bytes even where the heap hands it memory it had back, written
// before.
TEST(ZeroedMemory, EveryByteOfTheRangeAndNoneAround) {
  const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  PodArray<char> block = NewBlock(6 * page);
  const struct {
    std::size_t from, bytes;
  } ranges[] = {{0, 4 * page}, {1, 4 * page}, {page - 3, 7}, {17, page - 17}, {5, 3 * page + 9}, {page, 0}};
  for (const auto& r : ranges) {
    std::memset(block.data(), 0xAB, block.size());
    ZeroByPages(block.data() + r.from, r.bytes);
    for (std::size_t i = 0; i < block.size(); ++i) {
      const bool inside = i >= r.from && i < r.from + r.bytes;
      ASSERT_EQ(inside ? 0 : 0xAB, static_cast<unsigned char>(block.data()[i]))
          << "byte " << i << " of a range of " << r.bytes << " from " << r.from;
    }
  }
  for (const std::size_t n : {kZeroByPagesFrom / 8 - 1, kZeroByPagesFrom / 8 + 3, 3 * kZeroByPagesFrom / 8 + 1}) {
    for (const unsigned workers : {1u, 3u}) {
      PodArray<std::uint64_t> dirty;
      dirty.resize_for_overwrite(n);
      std::fill(dirty.begin(), dirty.end(), ~std::uint64_t{0});
      dirty.clear_and_free();
      PodArray<std::uint64_t> zeroed;
      zeroed.assign_zeroed(n, workers);
      ASSERT_EQ(n, zeroed.size());
      for (std::size_t i = 0; i < n; ++i) ASSERT_EQ(0u, zeroed[i]) << "element " << i << " of " << n << " on " << workers;
    }
  }
}

