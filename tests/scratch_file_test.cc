/*
 * Checks the scratch file helpers against the real file system and the process environment. The
 * tests that touch the disk work in a Folder, a fresh directory under /tmp that goes away with its
 * scope, so they can tell whether a helper left anything behind. The others need no directory:
 * they set environment variables or pass in errno values and compare the folder or message that
 * comes back.
 */
#include "common/scratch_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

namespace fs = std::filesystem;

namespace {

// Owns one temporary directory. Copying is deleted because two owners would both remove the same
// path.
class Folder {
 public:
  Folder() {
    // A writable array, since mkdtemp replaces the six X characters in place.
    char name[] = "/tmp/gabblor_scratch_XXXXXX";
    path_ = mkdtemp(name);
  }
  ~Folder() { fs::remove_all(path_); }
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Both ways of making a file give one that holds what is written, has no
// name in the folder from the start (no link, nothing listed), is the
// owner's alone, and leaves the folder empty once closed.
TEST(ScratchFile, ReadAndWrittenWithNoNameAndGoneAfterClose) {
  const struct {
    const char* way;
    int (*open)(const std::string&);
  } ways[] = {{"OpenScratchFile", OpenScratchFile}, {"OpenNamedScratchFile", OpenNamedScratchFile}};
  for (const auto& w : ways) {
    Folder folder;
    const int fd = w.open(folder.path());
    ASSERT_GE(fd, 0) << w.way << ": " << std::strerror(errno);
    EXPECT_TRUE(fs::is_empty(folder.path())) << w.way;
    struct stat st{};
    ASSERT_EQ(0, fstat(fd, &st));
    EXPECT_EQ(0u, st.st_nlink) << w.way;
    EXPECT_EQ(0600u, st.st_mode & 0777) << w.way;
    EXPECT_EQ(FD_CLOEXEC, fcntl(fd, F_GETFD) & FD_CLOEXEC) << w.way;
    const char kBytes[] = "records";
    // Writing at 1 MiB into an empty file leaves a hole before the data. pwrite and pread take
    // their own offset, so no seek is needed between them, and sizeof counts the closing NUL,
    // which lets the bytes read back be compared as a string.
    ASSERT_EQ(static_cast<ssize_t>(sizeof kBytes), pwrite(fd, kBytes, sizeof kBytes, 1 << 20)) << w.way;
    char back[sizeof kBytes] = "";
    ASSERT_EQ(static_cast<ssize_t>(sizeof kBytes), pread(fd, back, sizeof back, 1 << 20)) << w.way;
    EXPECT_STREQ(kBytes, back) << w.way;
    ASSERT_EQ(0, close(fd));
    EXPECT_TRUE(fs::is_empty(folder.path())) << w.way;
  }
}

TEST(ScratchFile, AFolderThatCannotHoldOneGivesTheError) {
  Folder folder;
  const std::string missing = folder.path() + "/missing";
  for (int (*open)(const std::string&) : {OpenScratchFile, OpenNamedScratchFile}) {
    // Cleared each round, or the ENOENT of the first opener could pass for the second's.
    errno = 0;
    EXPECT_EQ(-1, open(missing));
    EXPECT_EQ(ENOENT, errno);
  }
  std::uint64_t room = 7;
  EXPECT_FALSE(ScratchRoom(missing, room));
  ASSERT_TRUE(ScratchRoom(folder.path(), room));
  EXPECT_GT(room, 0u);
}

// GABBLOR_TMPDIR wins over TMPDIR, an empty value counts as unset, and a relative path comes back
// unchanged.
TEST(ScratchFile, FolderFromTheEnvironment) {
  const struct {
    const char* gabblor_tmpdir;  // nullptr: unset
    const char* tmpdir;
    const char* folder;
  } cases[] = {{nullptr, nullptr, "/var/tmp"}, {"/g", "/t", "/g"}, {nullptr, "/t", "/t"},
               {"", "/t", "/t"},             {"", "", "/var/tmp"}, {"rel", nullptr, "rel"}};
  for (const auto& c : cases) {
    // Both variables are set or unset for each row, so nothing carries over from the row before.
    c.gabblor_tmpdir ? setenv("GABBLOR_TMPDIR", c.gabblor_tmpdir, 1) : unsetenv("GABBLOR_TMPDIR");
    c.tmpdir ? setenv("TMPDIR", c.tmpdir, 1) : unsetenv("TMPDIR");
    EXPECT_EQ(c.folder, ScratchFolder()) << (c.gabblor_tmpdir ? c.gabblor_tmpdir : "(unset)") << ", "
                                         << (c.tmpdir ? c.tmpdir : "(unset)");
  }
  unsetenv("GABBLOR_TMPDIR");
  unsetenv("TMPDIR");
}

TEST(ScratchFile, AFullDiskIsToldNamingTheFolder) {
  for (const int err : {ENOSPC, EDQUOT, EFBIG}) EXPECT_TRUE(IsFullDisk(err)) << err;
  for (const int err : {EIO, ENOMEM, EINTR, 0}) EXPECT_FALSE(IsFullDisk(err)) << err;
  testing::internal::CaptureStderr();
  ReportScratchError("/var/tmp", ENOSPC);
  EXPECT_EQ("gabblor1: /var/tmp: No space left on device\n", testing::internal::GetCapturedStderr());
}

}  // namespace
