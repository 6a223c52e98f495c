/*
 * Makes temporary files without a name, and tells how much room their folder has and what its
 * errors mean. OpenScratchFile asks the kernel for a nameless file and, where that is not
 * supported, falls back to OpenNamedScratchFile. Either way the caller gets an open descriptor to
 * close, or -1 with errno set.
 */
#include "common/scratch_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/io.h"
#include "common/program.h"
#include "common/progress.h"

std::string ScratchFolder() {
  for (const char* name : {"GABBLOR_TMPDIR", "TMPDIR"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return value;
  }
  return "/var/tmp";
}

int OpenScratchFile(const std::string& folder) {
  // With O_TMPFILE, O_EXCL keeps the file from being linked to a name later.
  const int fd = OpenRetry(folder.c_str(), O_TMPFILE | O_RDWR | O_EXCL | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
  // A file system without O_TMPFILE says EOPNOTSUPP (some EINVAL); a
  // kernel older than it takes the flag for O_DIRECTORY and says EISDIR.
  if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return -1;
  return OpenNamedScratchFile(folder);
}

int OpenNamedScratchFile(const std::string& folder) {
  std::vector<char> name(folder.begin(), folder.end());
  const char kTail[] = "/.gabblor-XXXXXX";
  // mkostemp writes the chosen name over the X's, so it needs a writable, NUL-terminated buffer.
  name.insert(name.end(), kTail, kTail + sizeof kTail);  // with the NUL
  int fd;
  do {
    fd = mkostemp(name.data(), O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return -1;
  if (unlink(name.data()) != 0) {
    // Closing may change errno, and the caller needs unlink's reason.
    const int err = errno;
    CloseFd(fd);
    errno = err;
    return -1;
  }
  return fd;
}

bool ScratchRoom(const std::string& folder, std::uint64_t& free_bytes) {
  struct statvfs vfs{};
  int got;
  do {
    got = statvfs(folder.c_str(), &vfs);
  } while (got != 0 && errno == EINTR);
  if (got != 0) return false;
  // f_bavail counts units of f_frsize, not f_bsize: 1000 units of 4096 give 4,096,000 bytes.
  free_bytes = static_cast<std::uint64_t>(vfs.f_bavail) * static_cast<std::uint64_t>(vfs.f_frsize);
  return true;
}

bool IsFullDisk(int err) { return err == ENOSPC || err == EDQUOT || err == EFBIG; }

void ReportScratchError(const std::string& folder, int err) {
  ReportErrorf("%s: %s: %s\n", kProgramName, folder.c_str(), std::strerror(err));
}

void IgnoreFileSizeSignal() { std::signal(SIGXFSZ, SIG_IGN); }
