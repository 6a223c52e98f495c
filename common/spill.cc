#include "common/spill.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <limits.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/io.h"
#include "common/model_file.h"
#include "common/program.h"
#include "common/progress.h"
#include "common/scratch_file.h"

void ScratchFailed(const std::string& folder, int err) {
  // Workers that fail at once give one line: the first reports and ends
  // the run, the others wait for that end.
  static std::atomic_flag reported;
  if (reported.test_and_set())
    for (;;) pause();
  std::fflush(stdout);
  ReportScratchError(folder, err);
  EndProgress();
  RemoveNamedTwin();
  std::_Exit(1);
}

SpillFile::~SpillFile() {
  if (fd_ >= 0) CloseFd(fd_);
}

void SpillFile::Open(const std::string& folder) {
  folder_ = folder;
  fd_ = OpenScratchFile(folder);
  if (fd_ < 0) Failed();
  struct stat st{};
  if (fstat(fd_, &st) == 0 && st.st_blksize > 0) block_ = static_cast<std::uint64_t>(st.st_blksize);
}

void SpillFile::Failed() const { ScratchFailed(folder_, errno == 0 ? EIO : errno); }

std::uint64_t SpillFile::Extend(std::uint64_t n) {
  const std::uint64_t at = size_;
  size_ += n;
  return at;
}

void SpillFile::WriteAt(const void* data, std::size_t n, std::uint64_t at) {
  if (n > 0 && !WriteAll(fd_, static_cast<const char*>(data), n, static_cast<off_t>(at))) Failed();
}

void SpillFile::ReadSpans(std::vector<iovec>& spans, std::uint64_t at) {
  std::size_t first = 0;
  while (first < spans.size()) {
    if (spans[first].iov_len == 0) {
      ++first;
      continue;
    }
    const int n = static_cast<int>(std::min<std::size_t>(spans.size() - first, IOV_MAX));
    const ssize_t got = preadv(fd_, spans.data() + first, n, static_cast<off_t>(at));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      if (got == 0) errno = EIO;  // the file ends before what was written
      Failed();
    }
    at += static_cast<std::uint64_t>(got);
    // Past the spans read whole; a span read in part goes on from there.
    for (auto left = static_cast<std::size_t>(got); left > 0;) {
      iovec& span = spans[first];
      const std::size_t take = std::min(left, span.iov_len);
      span.iov_base = static_cast<char*>(span.iov_base) + take;
      span.iov_len -= take;
      left -= take;
      if (span.iov_len == 0) ++first;
    }
  }
}

void SpillFile::GiveBack(std::uint64_t at, std::uint64_t n) {
  // Whole blocks only are freed; a file system without holes keeps them
  // until the run ends, which frees the file.
  if (n > 0) fallocate(fd_, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, static_cast<off_t>(at), static_cast<off_t>(n));
}
