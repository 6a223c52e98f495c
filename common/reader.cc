#include "common/reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/io.h"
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

bool OpenBody(BodyStream& stream, const char* path, std::string_view prefix) {
  stream = BodyStream{};
  stream.path = path;
  stream.fd = OpenRetry(path, O_RDONLY | O_CLOEXEC);
  struct stat st{};
  if (stream.fd < 0) {
    stream.error = errno;
  } else if (FstatRetry(stream.fd, &st) != 0) {
    stream.error = errno;
  } else if (S_ISDIR(st.st_mode)) {
    stream.error = EISDIR;
  }
  if (stream.error != 0) {
    if (stream.fd >= 0) CloseFd(stream.fd);
    stream.fd = -1;
    errno = stream.error;
    ReportError(path);
    return false;
  }
  stream.buffer.assign(prefix);
  stream.bytes = prefix.size();
  // A small file is read in one call of its own size (the extra byte sees
  // the end), not into a buffer of the full chunk size.
  stream.want = kReadChunk;
  if (S_ISREG(st.st_mode) && static_cast<std::size_t>(st.st_size) < kReadChunk)
    stream.want = static_cast<std::size_t>(st.st_size) + 1 < 4096 ? 4096 : static_cast<std::size_t>(st.st_size) + 1;
  return true;
}

bool NextChunk(BodyStream& stream, std::string_view& chunk) {
  std::string& buffer = stream.buffer;
  buffer.erase(0, stream.handed);
  stream.handed = 0;
  for (;;) {
    if (stream.at_end) {
      if (buffer.empty()) return false;
      chunk = buffer;
      stream.handed = buffer.size();
      return true;
    }
    const std::size_t from = buffer.size();
    buffer.resize(from + stream.want);
    const ssize_t got = ReadRetry(stream.fd, buffer.data() + from, stream.want);
    buffer.resize(from + (got > 0 ? static_cast<std::size_t>(got) : 0));
    if (got < 0) {
      stream.error = errno;
      ReportError(stream.path);
    }
    if (got <= 0) {
      stream.at_end = true;
    } else {
      ReportProgress(static_cast<std::size_t>(got));
      if (FilterTextMode(buffer, from, stream.nul_seen)) stream.at_end = true;
      stream.bytes += buffer.size() - from;
    }
    // Hand out everything up to the last SPACE; keep the run after it. Only
    // the new bytes can hold one: the carried run held none.
    const void* space = memrchr(buffer.data() + from, ' ', buffer.size() - from);
    if (space != nullptr && !stream.at_end) {
      stream.handed = static_cast<const char*>(space) - buffer.data() + 1;
      chunk = std::string_view(buffer.data(), stream.handed);
      return true;
    }
  }
}

void CloseBody(BodyStream& stream) {
  // A file open for reading loses nothing when its close fails.
  if (stream.fd >= 0) CloseFd(stream.fd);
  stream.fd = -1;
  if (stream.nul_seen) ReportErrorf("%s: warning: NUL bytes ignored\n", stream.path);
  stream.nul_seen = false;
  stream.buffer = std::string();
}

bool getbody(const char* path, std::string_view prefix, std::string& body) {
  body.clear();
  BodyStream stream;
  if (!OpenBody(stream, path, prefix)) return false;
  for (std::string_view chunk; NextChunk(stream, chunk);) body.append(chunk);
  CloseBody(stream);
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
