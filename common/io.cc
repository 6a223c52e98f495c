/*
 * Wraps POSIX file calls in loops that repeat them while they fail with EINTR. The wrappers share
 * no state; was_closed is filled by KeepStandardStreamsOpen and read by StandardStreamWasClosed,
 * which therefore answers false until the former has run.
 */
#include "common/io.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

bool was_closed[3] = {false, false, false};

}  // namespace

bool IsStandardStream(const char* path) { return std::strcmp(path, "-") == 0; }

void KeepStandardStreamsOpen() {
  for (int fd = 0; fd < 3; ++fd) {
    // F_GETFD only probes the descriptor; EBADF is the one error that means it is closed.
    if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    was_closed[fd] = true;
    // The lowest free number: fd itself, the ones below being open.
    const int null = OpenRetry("/dev/null", O_RDWR);
    // A descriptor that landed on another number stands in for no stream, so it is not kept.
    if (null >= 0 && null != fd) CloseFd(null);
  }
}

bool StandardStreamWasClosed(int fd) { return fd >= 0 && fd < 3 && was_closed[fd]; }

int OpenRetry(const char* path, int flags, mode_t mode) {
  int fd;
  do fd = open(path, flags, mode);
  while (fd < 0 && errno == EINTR);
  return fd;
}

int StatRetry(const char* path, struct stat* st) {
  int r;
  do r = stat(path, st);
  while (r != 0 && errno == EINTR);
  return r;
}

int FstatRetry(int fd, struct stat* st) {
  int r;
  do r = fstat(fd, st);
  while (r != 0 && errno == EINTR);
  return r;
}

int FtruncateRetry(int fd, off_t length) {
  int r;
  do r = ftruncate(fd, length);
  while (r != 0 && errno == EINTR);
  return r;
}

int FlockRetry(int fd, int operation) {
  int r;
  do r = flock(fd, operation);
  while (r != 0 && errno == EINTR);
  return r;
}

// A short count is returned as it is, so a caller that needs all n bytes must loop.
ssize_t ReadRetry(int fd, void* buffer, std::size_t n) {
  ssize_t got;
  do got = read(fd, buffer, n);
  while (got < 0 && errno == EINTR);
  return got;
}

ssize_t PreadRetry(int fd, void* buffer, std::size_t n, off_t at) {
  ssize_t got;
  do got = pread(fd, buffer, n, at);
  while (got < 0 && errno == EINTR);
  return got;
}

bool WriteAll(int fd, const char* data, std::size_t n, off_t at) {
  std::size_t done = 0;
  while (done < n) {
    // The offset moves with done: after 3 of 10 bytes at offset 100, the next pwrite puts 7 bytes
    // at 103. With write, the descriptor's own position moves on instead.
    const ssize_t put = at >= 0 ? pwrite(fd, data + done, n - done, at + static_cast<off_t>(done))
                                : write(fd, data + done, n - done);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      // A count of zero sets no errno, and the caller would otherwise see a stale one.
      if (put == 0) errno = EIO;
      return false;
    }
    done += static_cast<std::size_t>(put);
  }
  return true;
}

int CloseFd(int fd) {
  // Other errors, such as EIO from a delayed write, still reach the caller.
  const int r = close(fd);
  return r != 0 && errno == EINTR ? 0 : r;
}

bool IsUnreadablePath(int err) {
  switch (err) {
    case ENOENT:
    case ENOTDIR:
    case EACCES:
    case EPERM:
    case EISDIR:
    case ELOOP:
    case ENAMETOOLONG:
    // ENXIO and ENODEV come from special files, such as a device node with no device behind it.
    case ENXIO:
    case ENODEV:
      return true;
    default:
      return false;
  }
}
