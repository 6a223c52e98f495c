#include "common/scratch_file.h"

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdlib>

#include "common/io.h"

std::string ScratchFolder() {
  for (const char* name : {"GABBLOR_TMPDIR", "TMPDIR"})
    if (const char* folder = std::getenv(name); folder != nullptr && *folder != '\0') return folder;
  return "/var/tmp";
}

int OpenScratchFile(const std::string& folder) {
  const int fd = OpenRetry(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
  std::string name = folder + "/gabblor-XXXXXX";
  const int named = mkostemp(name.data(), O_CLOEXEC);
  if (named >= 0) unlink(name.c_str());
  return named;
}

bool ScratchRoom(const std::string& folder, std::uint64_t& free_bytes) {
  struct statvfs st{};
  if (statvfs(folder.c_str(), &st) != 0) return false;
  free_bytes = std::uint64_t{st.f_bavail} * st.f_frsize;
  return true;
}
