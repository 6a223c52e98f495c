#include "common/read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "common/io.h"
#include "common/progress.h"
#include "common/threads.h"

namespace {

constexpr std::size_t kReadPiece = std::size_t{1} << 20;  // 1 MiB
// A large file is read by several workers, each taking at least this much.
constexpr std::size_t kParallelRead = std::size_t{8} << 20;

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

bool Holds(const char* s, std::size_t n, char c) { return n > 0 && std::memchr(s, c, n) != nullptr; }

}  // namespace

void AddBody(Corpus& corpus, std::string_view body) {
  if (body.empty()) return;
  const std::size_t at = corpus.bytes.size();
  corpus.bytes.resize_for_overwrite(at + body.size());
  std::memcpy(corpus.bytes.data() + at, body.data(), body.size());
  corpus.body_ends.push_back(corpus.bytes.size());
}

std::size_t FilterTextMode(char* bytes, std::size_t from, std::size_t end, bool& stop, bool& nul_seen) {
  if (const void* z = std::memchr(bytes + from, 0x1A, end - from)) {
    end = static_cast<const char*>(z) - bytes;
    stop = true;
  }
  const bool has_nul = Holds(bytes + from, end - from, '\0');
  if (has_nul || Holds(bytes + from, end - from, '\r')) end = DropBytes(bytes, from, end, '\r', '\0');
  if (has_nul) nul_seen = true;
  return end;
}

bool OpenBody(InputFile& file, const char* path, const Corpus& corpus) {
  file = InputFile{};
  file.path = path;
  file.begin = corpus.bytes.size();
  file.fd = OpenRetry(path, O_RDONLY | O_CLOEXEC);
  struct stat st{};
  if (file.fd < 0) {
    file.error = errno;
  } else if (FstatRetry(file.fd, &st) != 0) {
    file.error = errno;
  } else if (S_ISDIR(st.st_mode)) {
    file.error = EISDIR;
  }
  if (file.error != 0) {
    if (file.fd >= 0) CloseFd(file.fd);
    file.fd = -1;
    errno = file.error;
    ReportError(path);
    return false;
  }
  // A regular file's size is asked for at once, and one byte more; other
  // files come in pieces.
  file.want = kReadPiece;
  file.regular = S_ISREG(st.st_mode);
  file.dev = st.st_dev;
  file.ino = st.st_ino;
  if (file.regular && st.st_size > 0) file.want = static_cast<std::size_t>(st.st_size) + 1;
  return true;
}

namespace {

// Reads [0, n) of the file at offset `at` into `to`, in several reads if it
// comes short; returns the bytes read, or -errno after a failed read.
ssize_t ReadFully(int fd, char* to, std::size_t n, off_t at) {
  std::size_t done = 0;
  while (done < n) {
    const ssize_t got = pread(fd, to + done, n - done, at + static_cast<off_t>(done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return -errno;
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  return static_cast<ssize_t>(done);
}

// The first read of a large regular file, by several workers at once, each
// into its share of [0, n) of the buffer. Returns the bytes read in one run
// from the file's start; `error` is the errno of a read that failed after
// them, or 0.
std::size_t ReadInShares(const InputFile& file, char* to, std::size_t n, unsigned threads, int& error) {
  const std::size_t shares = std::min<std::size_t>(threads, n / kParallelRead);
  std::vector<ssize_t> got(shares);
  ForEachPiece(threads, shares, [&](unsigned, std::size_t i) {
    const std::size_t from = n * i / shares, end = n * (i + 1) / shares;
    got[i] = ReadFully(file.fd, to + from, end - from, static_cast<off_t>(from));
  });
  std::size_t total = 0;
  error = 0;
  for (std::size_t i = 0; i < shares; ++i) {
    if (got[i] < 0) {
      error = static_cast<int>(-got[i]);
      break;
    }
    total += static_cast<std::size_t>(got[i]);
    if (static_cast<std::size_t>(got[i]) < n * (i + 1) / shares - n * i / shares) break;  // the end came early
  }
  return total;
}

}  // namespace

std::size_t ReadPiece(InputFile& file, Corpus& corpus, unsigned threads) {
  if (file.at_end) return 0;
  PodVec<char>& bytes = corpus.bytes;
  const std::size_t from = bytes.size();
  bytes.resize_for_overwrite(from + file.want);
  std::size_t got = 0;
  int error = 0;
  if (file.regular && threads > 1 && file.want >= 2 * kParallelRead) {
    got = ReadInShares(file, bytes.data() + from, file.want, threads, error);
    // The reads after this one go on from where this one ended.
    if (error == 0 && lseek(file.fd, static_cast<off_t>(got), SEEK_SET) < 0) error = errno;
  } else {
    const ssize_t n = ReadRetry(file.fd, bytes.data() + from, file.want);
    if (n < 0) error = errno;
    got = n > 0 ? static_cast<std::size_t>(n) : 0;
  }
  bool stop = false;
  bytes.resize_for_overwrite(FilterTextMode(bytes.data(), from, from + got, stop, file.nul_seen));
  if (error != 0) {
    file.error = error;
    errno = error;
    ReportError(file.path);
  }
  if (stop || error != 0 || got == 0) file.at_end = true;
  // After the first read of a regular file only its end is left to see.
  if (file.want > kReadPiece) file.want = kReadPiece;
  return got;
}

void CloseBody(InputFile& file, Corpus& corpus) {
  // A file open for reading loses nothing when its close fails.
  if (file.fd >= 0) CloseFd(file.fd);
  file.fd = -1;
  if (corpus.bytes.size() > file.begin) corpus.body_ends.push_back(corpus.bytes.size());
  if (file.nul_seen) ReportErrorf("%s: warning: NUL bytes ignored\n", file.path);
  file.nul_seen = false;
}

bool getbody(const char* path, std::string_view prefix, std::string& body) {
  body.clear();
  Corpus corpus;
  InputFile file;
  if (!OpenBody(file, path, corpus)) return false;
  while (ReadPiece(file, corpus, 1) > 0) {
  }
  CloseBody(file, corpus);
  if (file.error != 0 || BodyCount(corpus) == 0) return false;
  body.assign(prefix);
  body.append(BodyOf(corpus, 0));
  return true;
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
