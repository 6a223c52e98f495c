/*
 * Sets up glibc's allocator, allocates with retries, and steers the kernel's paging through
 * madvise. AllocOrDie loops through AwaitMemory until realloc succeeds, so its callers get no null
 * pointer. ZeroFresh chooses by size between writing zeros and ZeroByPages, which writes the
 * ragged edges and leaves the whole pages to GiveBackPages.
 */
#include "common/heap.h"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "common/threads.h"

void TuneHeap() {
#ifdef __GLIBC__
  mallopt(M_ARENA_MAX, 1);
  mallopt(M_TOP_PAD, 4 << 20);
  mallopt(M_TRIM_THRESHOLD, 16 << 20);
  mallopt(M_MMAP_THRESHOLD, static_cast<int>(kMappedFrom));
#endif
}

void AwaitMemory() {
  std::new_handler handler = std::get_new_handler();
  if (!handler) std::abort();
  handler();
}

void* AllocOrDie(void* old, std::size_t bytes) {
  for (;;) {
    // realloc to zero bytes may free the block and return null, which would look like a failure. A
    // failed realloc leaves old intact, so the loop can pass it again.
    void* p = std::realloc(old, bytes == 0 ? 1 : bytes);
    if (p) return p;
    AwaitMemory();
  }
}

namespace {

constexpr std::uintptr_t kHuge = std::uintptr_t{2} << 20;
static_assert(kLargePagesFrom == 2 * kHuge);

}  // namespace

std::uintptr_t PageBytes() { return static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE)); }

void AdviseHugePages(void* data, std::size_t bytes) {
  if (bytes < kLargePagesFrom) return;
  // Rounded inwards to 2 MiB bounds: 5 MiB at address 3 MiB gives 4 to 8 MiB.
  const auto begin = (reinterpret_cast<std::uintptr_t>(data) + kHuge - 1) & ~(kHuge - 1);
  const auto end = (reinterpret_cast<std::uintptr_t>(data) + bytes) & ~(kHuge - 1);
  if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

void AdviseHugePagesAround(void* data, std::size_t bytes) {
  if (bytes < kLargePagesFrom) return;
  const std::uintptr_t page = PageBytes();
  const auto begin = reinterpret_cast<std::uintptr_t>(data) & ~(page - 1);
  const auto end = (reinterpret_cast<std::uintptr_t>(data) + bytes + page - 1) & ~(page - 1);
  madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

void GiveBackPages(void* data, std::size_t bytes) {
  const std::uintptr_t page = PageBytes();
  // Rounded inwards, since MADV_DONTNEED drops a page's contents and an edge page may hold a
  // neighbour's bytes.
  const auto begin = (reinterpret_cast<std::uintptr_t>(data) + page - 1) & ~(page - 1);
  const auto end = (reinterpret_cast<std::uintptr_t>(data) + bytes) & ~(page - 1);
  if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_DONTNEED);
}

void ZeroByPages(void* data, std::size_t bytes) {
  // The bytes before the first whole page and after the last one (all of
  // them, where the range holds no whole page); GiveBackPages the rest.
  const std::uintptr_t page = PageBytes();
  const auto at = reinterpret_cast<std::uintptr_t>(data);
  // Clamped for a range inside one page: 50 bytes at address 100 give begin = end = 150, so the
  // first memset writes them all and the second nothing.
  const std::uintptr_t begin = std::min((at + page - 1) & ~(page - 1), at + bytes);
  const std::uintptr_t end = std::max((at + bytes) & ~(page - 1), begin);
  std::memset(data, 0, begin - at);
  std::memset(reinterpret_cast<void*>(end), 0, at + bytes - end);
  GiveBackPages(data, bytes);
}

void ZeroFresh(void* data, std::size_t bytes, unsigned workers) {
  if (bytes >= kZeroByPagesFrom) return ZeroByPages(data, bytes);
  char* const at = static_cast<char*>(data);
  if (workers <= 1) {
    std::memset(at, 0, bytes);
    return;
  }
  const std::size_t pieces = std::size_t{workers} * 4;
  ForEachPiece(workers, pieces, [&](unsigned, std::size_t piece) {
    // Neighbouring pieces share a bound, so no byte is missed or zeroed twice: 20 bytes in 8
    // pieces are cut at 0, 2, 5, 7, 10 and so on.
    const std::size_t from = bytes * piece / pieces, to = bytes * (piece + 1) / pieces;
    std::memset(at + from, 0, to - from);
  });
}

std::size_t PhysicalMemoryBytes() {
  const long pages = sysconf(_SC_PHYS_PAGES), page = sysconf(_SC_PAGESIZE);
  // sysconf returns -1 for a value it cannot tell; the result is then 0.
  return pages > 0 && page > 0 ? static_cast<std::size_t>(pages) * static_cast<std::size_t>(page) : 0;
}
