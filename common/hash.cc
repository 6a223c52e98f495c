#include "common/hash.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

namespace {

// Fills buffer from the system's randomness; false when neither getrandom
// nor /dev/urandom gives it.
bool SystemRandom(void* buffer, std::size_t n) {
  auto* out = static_cast<unsigned char*>(buffer);
  std::size_t done = 0;
  while (done < n) {
    const ssize_t got = getrandom(out + done, n - done, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    done += static_cast<std::size_t>(got);
  }
  if (done == n) return true;
  const int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  while (done < n) {
    const ssize_t got = read(fd, out + done, n - done);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    done += static_cast<std::size_t>(got);
  }
  close(fd);
  return done == n;
}

}  // namespace

HashKeys DrawHashKeys() {
  std::uint64_t words[8] = {};
  if (!SystemRandom(words, sizeof words)) {
    // No randomness to be had: the clock, the process and where the stack
    // lies, spread by SipHash, are still unknown to whoever wrote the corpus.
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    const SipKey mix{static_cast<std::uint64_t>(now.tv_nsec) ^ reinterpret_cast<std::uintptr_t>(&now),
                     static_cast<std::uint64_t>(now.tv_sec) ^ (static_cast<std::uint64_t>(getpid()) << 32)};
    for (std::uint64_t i = 0; i < 8; ++i) words[i] = SipHashWord(mix, i);
  }
  HashKeys keys;
  keys.text = SipKey{words[0], words[1]};
  keys.ids = SipKey{words[2], words[3]};
  keys.bucket = words[4] | 1;
  keys.slot = words[5] | 1;
  keys.count = words[6] | 1;
  keys.text_seed = words[7];
  return keys;
}
