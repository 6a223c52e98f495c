#include "common/reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/progress.h"

namespace {

constexpr std::size_t kReadChunk = std::size_t{1} << 20;  // 1 MiB

// Removes every byte equal to a or b from [from, end) of s, in place;
// returns the new end.
std::size_t DropBytes(char* s, std::size_t from, std::size_t end, char a, char b) {
  std::size_t out = from;
  for (std::size_t i = from; i < end; ++i) {
    const char c = s[i];
    if (c != a && c != b) s[out++] = c;
  }
  return out;
}

bool Holds(const char* s, std::size_t n, char c) { return std::memchr(s, c, n) != nullptr; }

}  // namespace

bool FilterTextMode(std::string& body, std::size_t from, bool& nul_seen) {
  std::size_t end = body.size();
  bool stop = false;
  if (const void* z = std::memchr(body.data() + from, 0x1A, end - from)) {
    end = static_cast<const char*>(z) - body.data();
    stop = true;
  }
  const bool has_nul = Holds(body.data() + from, end - from, '\0');
  if (has_nul || Holds(body.data() + from, end - from, '\r'))
    end = DropBytes(body.data(), from, end, '\r', '\0');
  if (has_nul) nul_seen = true;
  body.resize(end);
  return stop;
}

bool getbody(const char* path, std::string_view prefix, std::string& body) {
  body.clear();
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    std::perror(path);
    return false;
  }
  struct stat st{};
  if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    close(fd);
    errno = EISDIR;
    std::perror(path);
    return false;
  }
  body.assign(prefix);
  if (S_ISREG(st.st_mode) && st.st_size > 0)
    body.reserve(prefix.size() + static_cast<std::size_t>(st.st_size) + 1);
  bool nul_seen = false;
  char small[1 << 16];
  for (;;) {
    // Read straight into the body while it has room (its size is known for
    // a regular file); past that, through a small buffer, so a file that is
    // exactly as long as announced costs one probing read, not a regrowth.
    const std::size_t from = body.size();
    const std::size_t room = body.capacity() - from;
    const bool direct = room >= sizeof small;
    const std::size_t want = direct ? (room < 64 * kReadChunk ? room : 64 * kReadChunk) : sizeof small;
    if (direct) body.resize(from + want);
    const ssize_t got = read(fd, direct ? body.data() + from : small, want);
    if (got <= 0) {
      if (direct) body.resize(from);
      if (got < 0) {
        if (errno == EINTR) continue;
        std::perror("read");
      }
      break;
    }
    if (direct) {
      body.resize(from + static_cast<std::size_t>(got));
    } else {
      body.append(small, static_cast<std::size_t>(got));
    }
    ReportProgress(static_cast<std::size_t>(got));
    if (FilterTextMode(body, from, nul_seen)) break;
  }
  close(fd);
  if (nul_seen) std::fprintf(stderr, "%s: warning: NUL bytes ignored\n", path);
  return !body.empty();
}

std::string_view getstr(std::string_view body, std::size_t& position) {
  std::size_t i = position;
  const std::size_t n = body.size();
  while (i < n && body[i] == ' ') ++i;
  const void* space = i < n ? std::memchr(body.data() + i, ' ', n - i) : nullptr;
  if (space == nullptr) {
    position = n;
    return {};
  }
  const std::size_t stop = static_cast<const char*>(space) - body.data();
  position = stop;
  return body.substr(i, stop - i);
}
