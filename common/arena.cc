#include "common/arena.h"

void* AllocOrDie(void* old, std::size_t bytes) {
  for (;;) {
    void* p = std::realloc(old, bytes == 0 ? 1 : bytes);
    if (p) return p;
    std::new_handler handler = std::get_new_handler();
    if (!handler) std::abort();
    handler();
  }
}
