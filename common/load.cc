#include "common/load.h"

#include <cstdio>
#include <string>

#include "common/progress.h"

namespace {

// One file onto the corpus; true when it was read to its end.
bool LoadFile(const char* path, Corpus& corpus, unsigned threads) {
  ReportFileStart();
  InputFile file;
  if (!OpenBody(file, path, corpus)) return false;
  for (std::size_t got; (got = ReadPiece(file, corpus, threads)) > 0;) ReportProgress(got);
  CloseBody(file, corpus);
  return !file.failed;
}

}  // namespace

unsigned LoadOneInfile(const char* path, Corpus& corpus, unsigned threads) {
  BeginProgress();
  const bool read = LoadFile(path, corpus, threads);
  EndProgress();
  return read ? 1 : 0;
}

bool LoadManyInfiles(const char* listpath, Corpus& corpus, unsigned threads, unsigned& files_read) {
  files_read = 0;
  std::FILE* list = std::fopen(listpath, "r");
  if (list == nullptr) {
    std::perror(listpath);
    return false;
  }
  std::string names;
  char buffer[1 << 16];
  for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, list)) > 0;) names.append(buffer, got);
  const bool failed = std::ferror(list) != 0;
  if (failed) std::perror(listpath);  // a folder, say: as good as unopenable
  std::fclose(list);
  if (failed) return false;

  BeginProgress();
  ForEachListName(names, [&](const std::string& name) { files_read += LoadFile(name.c_str(), corpus, threads); });
  EndProgress();
  return true;
}
