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

// A read of a file whose size is not known, and one at a regular file's
// known end, which sees the end (or what the file has grown by since).
constexpr std::size_t kReadPiece = std::size_t{1} << 20;  // 1 MiB
constexpr std::size_t kEndRead = std::size_t{64} << 10;
// The least a worker reads of a file smaller than a round of full shares,
// which is spread over the workers: each share's fresh pages are then made
// on its own worker's core, and its filter runs there, rather than all on
// one; below this a worker costs more than the pages it takes.
constexpr std::size_t kLeastShare = std::size_t{128} << 10;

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

bool OpenBody(InputFile& file, const char* path, const Corpus& corpus, bool standard_input) {
  file = InputFile{};
  file.path = path;
  file.begin = corpus.bytes.size();
  file.standard_input = standard_input;
  if (!file.standard_input) {
    file.fd = OpenRetry(path, O_RDONLY | O_CLOEXEC);
  } else if (StandardStreamWasClosed(STDIN_FILENO)) {
    errno = EBADF;
  } else {
    file.fd = STDIN_FILENO;
  }
  struct stat st{};
  if (file.fd < 0) {
    file.error = errno;
  } else if (FstatRetry(file.fd, &st) != 0) {
    file.error = errno;
  } else if (S_ISDIR(st.st_mode)) {
    file.error = EISDIR;
  }
  if (file.error != 0) {
    if (file.fd >= 0 && !file.standard_input) CloseFd(file.fd);
    file.fd = -1;
    errno = file.error;
    ReportError(path);
    return false;
  }
  // A regular file that has a size is read in rounds by offset; other files
  // (a pipe, a terminal, a file of the kernel's, whose size says nothing)
  // come in pieces from where they stand. The standard input is read from
  // where it stands too: a file given to it may have been read in part.
  if (S_ISREG(st.st_mode) && file.standard_input) {
    const off_t at = lseek(file.fd, 0, SEEK_CUR);
    if (at > 0) file.offset = at;
  }
  file.by_offset = S_ISREG(st.st_mode) && st.st_size > file.offset;
  file.size = file.by_offset ? static_cast<std::size_t>(st.st_size) : 0;
  file.dev = st.st_dev;
  file.ino = st.st_ino;
  return true;
}

namespace {

// Reads [0, n) of the file at offset `at` into `to`, in several reads if it
// comes short; returns the bytes read, or -errno after a failed read.
ssize_t ReadFully(int fd, char* to, std::size_t n, off_t at) {
  std::size_t done = 0;
  while (done < n) {
    const ssize_t got = PreadRetry(fd, to + done, n - done, at + static_cast<off_t>(done));
    if (got < 0) return -errno;
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  return static_cast<ssize_t>(done);
}

// What a worker made of its share of a round.
struct Share {
  ssize_t got = 0;       // bytes read, or -errno
  std::size_t kept = 0;  // bytes left by the filter, at the share's start
  bool stop = false;     // a Ctrl-Z ended it
  bool nul = false;      // a NUL byte was dropped
};

// One round of a regular file: the bytes from file.offset, as much as the
// size seen at opening leaves and one byte more (at most a share per
// worker), read into `to` by up to `threads` workers at once, each share
// filtered where it lies; then the shares' kept bytes are closed up, in file
// order, at `to`. Returns the bytes the file gave in one run from
// file.offset and sets `kept`; `error` is the errno of a read that failed
// after them, or 0; `stop` is set at a Ctrl-Z, after which nothing counts,
// and `ended` when a share came short: its last read saw the file's end.
std::size_t ReadRound(InputFile& file, PodArray<char>& bytes, unsigned threads, std::size_t& kept, bool& stop,
                      bool& ended, int& error) {
  const std::size_t workers = std::clamp<std::size_t>(std::min<std::size_t>(threads, file.shares), 1, kReadShares);
  const auto at = static_cast<std::size_t>(file.offset);
  const std::size_t left = file.size > at ? file.size - at : 0;
  const std::size_t spread = std::max(kLeastShare, (left / workers + kLeastShare - 1) / kLeastShare * kLeastShare);
  const std::size_t share = std::max<std::size_t>(1, std::min(file.share, spread));
  const std::size_t want = std::min(workers * share, left > 0 ? left + 1 : kEndRead);
  const std::size_t n_shares = (want + share - 1) / share;
  const std::size_t from = bytes.size();
  bytes.resize_for_overwrite(from + want + kCorpusPad);  // grows by doubling, with room for the pad
  bytes.resize_for_overwrite(from + want);
  // The readers write their shares at once: in small pages that is a fault
  // every 4 KiB of the corpus.
  AdviseHugePagesAround(bytes.data(), bytes.capacity());
  char* const base = bytes.data();
  Share part[kReadShares];
  ForEachPiece(static_cast<unsigned>(workers), n_shares, [&](unsigned, std::size_t i) {
    const std::size_t begin = from + i * share, size = std::min(share, want - i * share);
    Share& p = part[i];
    p.got = ReadFully(file.fd, base + begin, size, static_cast<off_t>(at + i * share));
    if (p.got > 0)
      p.kept = FilterTextMode(base, begin, begin + static_cast<std::size_t>(p.got), p.stop, p.nul) - begin;
  });
  std::size_t got = 0, end = from;
  error = 0;
  for (std::size_t i = 0; i < n_shares; ++i) {
    const Share& p = part[i];
    if (p.got < 0) {
      error = static_cast<int>(-p.got);
      break;
    }
    const std::size_t begin = from + i * share;
    if (end != begin && p.kept > 0) std::memmove(base + end, base + begin, p.kept);
    end += p.kept;
    got += static_cast<std::size_t>(p.got);
    file.nul_seen |= p.nul;
    if (p.stop) {
      stop = true;
      break;
    }
    if (static_cast<std::size_t>(p.got) < std::min(share, want - i * share)) {  // the end came early
      ended = true;
      break;
    }
  }
  file.offset += static_cast<off_t>(got);
  kept = end - from;
  return got;
}

}  // namespace

std::size_t ReadPiece(InputFile& file, Corpus& corpus, unsigned threads) {
  if (file.at_end) return 0;
  PodArray<char>& bytes = corpus.bytes;
  const std::size_t from = bytes.size();
  std::size_t got = 0, kept = 0;
  bool stop = false, ended = false;
  int error = 0;
  if (file.by_offset) {
    got = ReadRound(file, bytes, threads, kept, stop, ended, error);
  } else {
    bytes.resize_for_overwrite(from + kReadPiece);
    const ssize_t n = ReadRetry(file.fd, bytes.data() + from, kReadPiece);
    if (n < 0) error = errno;
    got = n > 0 ? static_cast<std::size_t>(n) : 0;
    kept = FilterTextMode(bytes.data(), from, from + got, stop, file.nul_seen) - from;
  }
  bytes.resize_for_overwrite(from + kept);
  if (error != 0) {
    file.error = error;
    errno = error;
    ReportError(file.path);
  }
  if (stop || ended || error != 0 || got == 0) file.at_end = true;
  return got;
}

void CloseBody(InputFile& file, Corpus& corpus) {
  // A file open for reading loses nothing when its close fails. The
  // standard input stays open, and where it was read by offset it is left
  // after what was read, as a read from where it stood would leave it.
  if (file.standard_input) {
    if (file.by_offset && file.fd >= 0) lseek(file.fd, file.offset, SEEK_SET);
  } else if (file.fd >= 0) {
    CloseFd(file.fd);
  }
  file.fd = -1;
  if (corpus.bytes.size() > file.begin) corpus.body_ends.push_back(corpus.bytes.size());
  if (file.nul_seen) ReportErrorf("%s: warning: NUL bytes ignored\n", file.path);
  file.nul_seen = false;
}
