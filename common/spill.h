// The spill file of the windowed build (common/windows.h): records written
// a window at a time, by all the workers, each run at its place, read back
// a batch at a time, and their space given
// back to the file system once read. A scratch file (common/scratch_file.h):
// nothing of it is left after the run, however it ends.
//
// A failure to write or read it (a full disk, a quota, a file too large,
// an I/O error) is one line naming its folder, and the run ends with
// status 1, before the output file or a kept model is touched.
#pragma once

#include <sys/uio.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class SpillFile {
 public:
  SpillFile() = default;
  SpillFile(const SpillFile&) = delete;
  SpillFile& operator=(const SpillFile&) = delete;
  ~SpillFile();

  // Opens the file in `folder`; the run ends there if it cannot.
  void Open(const std::string& folder);
  // Places n more bytes at the file's end; their offset.
  std::uint64_t Extend(std::uint64_t n);
  // Writes n bytes at offset `at`, from any thread.
  void WriteAt(const void* data, std::size_t n, std::uint64_t at);
  // The spans' bytes, read from offset `at` on, one after the other, from
  // any thread.
  void ReadSpans(std::vector<iovec>& spans, std::uint64_t at);
  // The bytes [at, at + n) are read for good: their space goes back.
  // From any thread; whole blocks (BlockBelow) cost no writes.
  void GiveBack(std::uint64_t at, std::uint64_t n);
  // The file system's block boundary at or below offset `at`, and at or
  // above it.
  std::uint64_t BlockBelow(std::uint64_t at) const { return at / block_ * block_; }
  std::uint64_t BlockAbove(std::uint64_t at) const { return BlockBelow(at + block_ - 1); }

  std::uint64_t size() const { return size_; }
  const std::string& folder() const { return folder_; }

 private:
  [[noreturn]] void Failed() const;
  int fd_ = -1;
  std::string folder_;
  std::uint64_t size_ = 0;  // bytes placed
  std::uint64_t block_ = 4096;  // the file system's block
};

// The run ends with one line naming the scratch folder and errno's
// reason (ReportScratchError): a temporary file there failed.
[[noreturn]] void ScratchFailed(const std::string& folder, int err);
