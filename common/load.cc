#include "common/load.h"

#include <fcntl.h>

#include <cstdio>
#include <string>

#include "common/io.h"
#include "common/progress.h"
#include "common/reader.h"
#include "common/variant.h"

namespace {

// Streams one file through the statistics pass. A file that yields no byte
// (with no prefix to begin its body) gives no body and records nothing. Only
// a file read to its end counts in table.files_read. False on a failure that
// ends loading.
bool LoadFile(const char* path, HashTable& table) {
  ReportFileStart();
  BodyStream stream;
  if (!OpenBody(stream, path, kBodyPrefix)) return IsUnreadablePath(stream.error);
  StatsState state;
  for (std::string_view chunk; NextChunk(stream, chunk);) FeedStats(state, chunk, table);
  const bool read = stream.error == 0;
  if (read && stream.bytes > 0) EndStats(state, table);
  if (read) ++table.files_read;
  CloseBody(stream);
  return read;
}

// The whole list file; false, reported, when it cannot be read.
bool ReadList(const char* listpath, std::string& names) {
  const int fd = OpenRetry(listpath, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    std::perror(listpath);
    return false;
  }
  char buffer[1 << 16];
  ssize_t got;
  while ((got = ReadRetry(fd, buffer, sizeof buffer)) > 0) names.append(buffer, static_cast<std::size_t>(got));
  if (got < 0) std::perror(listpath);  // a folder, say: as good as unopenable
  CloseFd(fd);
  return got == 0;
}

}  // namespace

Load LoadOneInfile(const char* path, HashTable& table) {
  BeginProgress();
  const bool ok = LoadFile(path, table);
  EndProgress();
  return ok ? Load::kDone : Load::kInputFailed;
}

Load LoadManyInfiles(const char* listpath, HashTable& table) {
  std::string names;
  if (!ReadList(listpath, names)) return Load::kListFailed;
  BeginProgress();
  bool ok = true;
  ForEachListName(names, [&](const std::string& name) { ok = ok && LoadFile(name.c_str(), table); });
  EndProgress();
  return ok ? Load::kDone : Load::kInputFailed;
}
