#include "common/load.h"

#include <cstdio>
#include <string>

#include "common/progress.h"
#include "common/reader.h"
#include "common/variant.h"

namespace {

// Streams one file through the statistics pass. A file that yields no byte
// (with no prefix to begin its body) gives no body and records nothing.
void LoadFile(const char* path, HashTable& table) {
  ReportFileStart();
  BodyStream stream;
  if (OpenBody(stream, path, kBodyPrefix)) {
    ++table.files_read;
    StatsState state;
    for (std::string_view chunk; NextChunk(stream, chunk);) FeedStats(state, chunk, table);
    if (stream.bytes > 0) EndStats(state, table);
    CloseBody(stream);
  }
}

}  // namespace

void LoadOneInfile(const char* path, HashTable& table) {
  BeginProgress();
  LoadFile(path, table);
  EndProgress();
}

bool LoadManyInfiles(const char* listpath, HashTable& table) {
  std::FILE* list = std::fopen(listpath, "r");
  if (list == nullptr) {
    std::perror(listpath);
    return false;
  }
  std::string names;
  char buffer[1 << 16];
  for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, list)) > 0;)
    names.append(buffer, got);
  const bool failed = std::ferror(list) != 0;
  if (failed) std::perror(listpath);  // a folder, say: as good as unopenable
  std::fclose(list);
  if (failed) return false;

  BeginProgress();
  ForEachListName(names, [&](const std::string& name) { LoadFile(name.c_str(), table); });
  EndProgress();
  return true;
}
