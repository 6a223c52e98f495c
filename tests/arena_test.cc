#include "common/arena.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

// Arrays lent a Block's memory side by side, as the buckets of a dealing
// are: one giving its memory back or moving out must leave its neighbours'
// bytes whole, and a move keeps every byte of its room, as realloc does.
TEST(LentArrays, GiveBackAndMoveLeaveNeighboursWhole) {
  const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  const std::size_t n = 3 * page / sizeof(std::uint32_t) + 5;  // spans pages, ends inside one
  const std::size_t room = RoomInBlock(n * sizeof(std::uint32_t)) / sizeof(std::uint32_t);
  Block block(3 * room * sizeof(std::uint32_t));
  auto* base = reinterpret_cast<std::uint32_t*>(block.data());
  PodVec<std::uint32_t> a = PodVec<std::uint32_t>::Lend(base, n);
  PodVec<std::uint32_t> b = PodVec<std::uint32_t>::Lend(base + room, n);
  PodVec<std::uint32_t> c = PodVec<std::uint32_t>::Lend(base + 2 * room, n);
  for (std::size_t i = 0; i < 3 * room; ++i) base[i] = static_cast<std::uint32_t>(i + 1);

  // Shrunk to a few elements: they stay, and so does b's first page.
  a.resize_for_overwrite(3);
  a.shrink_to_fit();
  EXPECT_EQ(3u, a.capacity());
  EXPECT_EQ(3u, a[2]);

  // Taken as another type with no elements, written past size, grown: the
  // whole room moves, and c is untouched by b's giving back.
  PodVec<std::uint64_t> wide = b.TakeAs<std::uint64_t>();
  EXPECT_EQ(0u, wide.size());
  wide.data()[1] = 42;
  wide.reserve(4 * n);
  EXPECT_EQ(42u, wide.data()[1]);
  EXPECT_NE(reinterpret_cast<char*>(wide.data()), block.data() + room * sizeof(std::uint32_t));
  wide.push_back(7);
  EXPECT_EQ(7u, wide[0]);
  EXPECT_EQ(3u, a[2]);
  EXPECT_EQ(2 * room + 1, c[0]);

  c.clear_and_free();
  EXPECT_TRUE(c.empty());
  EXPECT_EQ(1u, base[0]);
  EXPECT_EQ(3u, base[2]);

  // A lent array of no elements holds no memory.
  PodVec<std::uint32_t> none = PodVec<std::uint32_t>::Lend(base, 0);
  EXPECT_EQ(nullptr, none.data());
}

// A block made of memory used before, larger or smaller than it, takes
// all its bytes (the sanitizer build sees a write past them) and frees the
// memory as the C library's when it dies; the used array is left empty.
TEST(UsedMemoryBlock, TakesEveryByteWhetherItGrowsOrShrinks) {
  for (const std::size_t used_bytes : {std::size_t{0}, std::size_t{100}, std::size_t{1} << 20}) {
    for (const std::size_t bytes : {std::size_t{1}, std::size_t{4096} + 3, std::size_t{3} << 20}) {
      PodVec<char> used;
      used.resize_for_overwrite(used_bytes);
      Block block(std::move(used), bytes);
      EXPECT_TRUE(used.empty());
      EXPECT_EQ(bytes, block.size());
      for (std::size_t i = 0; i < bytes; ++i) block.data()[i] = static_cast<char>(i);
      EXPECT_EQ(static_cast<char>(bytes - 1), block.data()[bytes - 1]);
      Block moved = std::move(block);
      EXPECT_EQ(bytes, moved.size());
      EXPECT_EQ(nullptr, block.data());
    }
  }
}

// Zeroing by pages: every byte of the range reads zero, however the range
// lies across pages (or within one), and not a byte around it changes; a
// large zeroed array is all zero bytes even where the heap hands it memory
// it had back, written before.
TEST(ZeroedMemory, EveryByteOfTheRangeAndNoneAround) {
  const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  Block block(6 * page);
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
    for (int round = 0; round < 2; ++round) {
      PodVec<std::uint64_t> dirty;
      dirty.resize_for_overwrite(n);
      std::fill(dirty.begin(), dirty.end(), ~std::uint64_t{0});
      dirty.clear_and_free();
      PodVec<std::uint64_t> zeroed;
      zeroed.assign_zeroed(n);
      ASSERT_EQ(n, zeroed.size());
      for (std::size_t i = 0; i < n; ++i) ASSERT_EQ(0u, zeroed[i]) << "element " << i << " of " << n;
    }
  }
}

TEST(Arena, StoredTextsKeepEveryLengthAndByte) {
  // The lengths on each side of the one-byte length's end, and texts that
  // hold the bytes the length or the ending could be mistaken for.
  Arena arena;
  std::vector<std::string> texts;
  for (const std::size_t n : {0, 1, 7, 254, 255, 256, 70000}) texts.push_back(std::string(n, 'x'));
  texts.push_back(std::string("\xFF\0\xFF", 3));
  texts.push_back(std::string(300, '\xFF'));
  std::vector<const char*> stored;
  for (const std::string& text : texts) stored.push_back(arena.StoreText(text));
  for (std::size_t i = 0; i < texts.size(); ++i) {
    const std::string_view back = Arena::StoredText(stored[i]);
    EXPECT_EQ(texts[i], back) << "text " << i << ", " << texts[i].size() << " bytes";
    EXPECT_EQ('\0', back.data()[back.size()]) << "text " << i;
  }
}
