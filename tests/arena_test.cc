#include "common/arena.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

// Views of a block's memory side by side, as the buckets of a dealing
// are: one giving its pages back or moving out must leave its neighbours'
// bytes whole, and a move keeps every byte of its room, as realloc does.
TEST(BlockViews, GiveBackAndMoveLeaveNeighboursWhole) {
  const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  const std::size_t n = 3 * page / sizeof(std::uint32_t) + 5;  // spans pages, ends inside one
  const std::size_t room = RoomInBlock(n * sizeof(std::uint32_t)) / sizeof(std::uint32_t);
  PodArray<char> block = NewBlock(3 * room * sizeof(std::uint32_t));
  auto* base = reinterpret_cast<std::uint32_t*>(block.data());
  PodView<std::uint32_t> a(base, n, n);
  PodView<std::uint32_t> b(base + room, n, n);
  PodView<std::uint32_t> c(base + 2 * room, n, n);
  for (std::size_t i = 0; i < 3 * room; ++i) base[i] = static_cast<std::uint32_t>(i + 1);

  // Shrunk to a few elements: they stay, and so does b's first page.
  a.resize_for_overwrite(3);
  a.shrink_to_fit();
  EXPECT_EQ(3u, a.room());
  EXPECT_EQ(3u, a[2]);

  // Its room as another type with no elements, written past size, grown:
  // the whole room moves to an array of its own, and c is untouched by b's
  // giving back.
  PodView<std::uint64_t> wide = b.room_as<std::uint64_t>();
  EXPECT_EQ(0u, wide.size());
  wide.data()[1] = 42;
  PodArray<std::uint64_t> own;
  EnsureRoom(wide, 4 * n, own);
  EXPECT_EQ(own.data(), wide.data());
  EXPECT_EQ(4 * n, wide.room());
  EXPECT_EQ(42u, wide.data()[1]);
  wide.resize_for_overwrite(1);
  wide[0] = 7;
  EXPECT_EQ(7u, own.data()[0]);
  EXPECT_EQ(3u, a[2]);
  EXPECT_EQ(2 * room + 1, c[0]);

  // Room enough: the view stays where it is.
  PodArray<std::uint32_t> unused;
  EnsureRoom(c, n, unused);
  EXPECT_EQ(base + 2 * room, c.data());
  EXPECT_EQ(nullptr, unused.data());

  GiveBack(c);
  EXPECT_TRUE(c.empty());
  EXPECT_EQ(0u, c.room());
  EXPECT_EQ(1u, base[0]);
  EXPECT_EQ(3u, base[2]);

  // A view of no room holds no memory.
  const PodView<std::uint32_t> none(base, 0, 0);
  EXPECT_EQ(nullptr, none.data());
}

// A block made of memory used before, larger or smaller than it, takes
// all its bytes (the sanitizer build sees a write past them) and frees the
// memory when it dies; the used array is left empty.
TEST(ReuseAsBlock, TakesEveryByteWhetherItGrowsOrShrinks) {
  for (const std::size_t used_bytes : {std::size_t{0}, std::size_t{100}, std::size_t{1} << 20}) {
    for (const std::size_t bytes : {std::size_t{1}, std::size_t{4096} + 3, std::size_t{3} << 20}) {
      PodArray<char> used;
      used.resize_for_overwrite(used_bytes);
      PodArray<char> block = ReuseAsBlock(std::move(used), bytes);
      EXPECT_TRUE(used.empty());
      EXPECT_EQ(bytes, block.size());
      for (std::size_t i = 0; i < bytes; ++i) block.data()[i] = static_cast<char>(i);
      EXPECT_EQ(static_cast<char>(bytes - 1), block.data()[bytes - 1]);
      PodArray<char> moved = std::move(block);
      EXPECT_EQ(bytes, moved.size());
      EXPECT_EQ(nullptr, block.data());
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
