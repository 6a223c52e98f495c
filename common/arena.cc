/*
 * Takes memory from the C library or straight from the system, and advises the kernel on its
 * pages. Both allocation loops retry through AwaitMemory after a failure. The page functions round
 * a range inward where bytes outside it must stay untouched, and outward where a mapping must stay
 * whole.
 */
#include "common/arena.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

void AwaitMemory() {
  std::new_handler handler = std::get_new_handler();
  if (!handler) std::abort();
  handler();
}

void* AllocOrDie(void* old, std::size_t bytes) {
  for (;;) {
    // Zero bytes are asked for as one, since realloc may answer zero with null, which this loop
    // would take for failure. A failed realloc leaves old intact, so the retry can pass it again.
    void* p = std::realloc(old, bytes == 0 ? 1 : bytes);
    if (p) return p;
    AwaitMemory();
  }
}

void AdviseHugePages(void* data, std::size_t bytes) {
  constexpr std::uintptr_t kHuge = std::uintptr_t{2} << 20;
  if (bytes < 2 * kHuge) return;
  const auto begin = (reinterpret_cast<std::uintptr_t>(data) + kHuge - 1) & ~(kHuge - 1);
  const auto end = (reinterpret_cast<std::uintptr_t>(data) + bytes) & ~(kHuge - 1);
  if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

void AdviseHugePagesAround(void* data, std::size_t bytes) {
  constexpr std::uintptr_t kHuge = std::uintptr_t{2} << 20;
  if (bytes < 2 * kHuge) return;
  const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  const auto begin = reinterpret_cast<std::uintptr_t>(data) & ~(page - 1);
  const auto end = (reinterpret_cast<std::uintptr_t>(data) + bytes + page - 1) & ~(page - 1);
  madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

void GiveBackPages(void* data, std::size_t bytes) {
  const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  const auto begin = (reinterpret_cast<std::uintptr_t>(data) + page - 1) & ~(page - 1);
  const auto end = (reinterpret_cast<std::uintptr_t>(data) + bytes) & ~(page - 1);
  if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_DONTNEED);
}

void ZeroByPages(void* data, std::size_t bytes) {
  // The bytes before the first whole page and after the last one (all of
  // them, where the range holds no whole page); GiveBackPages the rest.
  const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  const auto at = reinterpret_cast<std::uintptr_t>(data);
  // The clamps keep both writes inside a range without a whole page: with 4096-byte pages, 100
  // bytes at 4196 give begin = end = 4296, so the first memset writes all 100 and the second none.
  const std::uintptr_t begin = std::min((at + page - 1) & ~(page - 1), at + bytes);
  const std::uintptr_t end = std::max((at + bytes) & ~(page - 1), begin);
  std::memset(data, 0, begin - at);
  std::memset(reinterpret_cast<void*>(end), 0, at + bytes - end);
  GiveBackPages(data, bytes);
}

std::size_t PhysicalMemoryBytes() {
  const long pages = sysconf(_SC_PHYS_PAGES), page = sysconf(_SC_PAGESIZE);
  // sysconf gives -1 for a value it cannot tell; the result is then 0.
  return pages > 0 && page > 0 ? static_cast<std::size_t>(pages) * static_cast<std::size_t>(page) : 0;
}

Block::Block(std::size_t bytes, bool large_pages) {
  // mmap refuses a length of zero, so the loop below would keep retrying; the block stays null
  // instead.
  if (bytes == 0) return;
  for (;;) {
    void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p != MAP_FAILED) {
      data_ = static_cast<char*>(p);
      break;
    }
    AwaitMemory();
  }
  size_ = bytes;
  if (large_pages) AdviseHugePages(data_, bytes);
}

Block::~Block() {
  if (heap_)
    std::free(data_);
  else if (data_)
    munmap(data_, size_);
}
