#include "common/load.h"

#include <cstdio>
#include <string>

#include "common/progress.h"
#include "common/reader.h"
#include "common/variant.h"

namespace {

void LoadFile(const char* path, HashTable& table, std::string& body) {
  if (getbody(path, kBodyPrefix, body)) DoStats(body, table);
  ReportFileDone();
}

}  // namespace

void LoadOneInfile(const char* path, HashTable& table) {
  BeginProgress();
  std::string body;
  LoadFile(path, table, body);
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
  std::string body;
  ForEachListName(names, [&](const std::string& name) { LoadFile(name.c_str(), table, body); });
  EndProgress();
  return true;
}
