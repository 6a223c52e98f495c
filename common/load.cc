#include "common/load.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>

#include "common/io.h"
#include "common/progress.h"

namespace {

// One file onto the corpus; counts it in files_read when read to its end.
// False on a failure that ends loading. `alone`: the one file of the read,
// named on the command line ("-" is the standard input), whose size is what
// the read comes to.
bool LoadFile(const char* path, Corpus& corpus, unsigned threads, unsigned& files_read,
              std::vector<InputId>* opened, bool alone, WindowSink* sink) {
  ReportFileStart();
  InputFile file;
  if (!OpenBody(file, path, corpus, alone && IsStandardStream(path))) {
    if (opened != nullptr) opened->push_back({0, 0, path, false, file.error});
    return IsUnreadablePath(file.error);
  }
  ReportFileOpened(file.by_offset ? file.size - static_cast<std::size_t>(file.offset) : 0, alone);
  InputId* id = nullptr;
  if (opened != nullptr) {
    id = &opened->emplace_back(InputId{file.dev, file.ino, path, false});
    if (FstatRetry(file.fd, &id->st) != 0) id->st = {};
    id->begin = file.begin;
  }
  // A round read for the windowed build comes to about a window at most:
  // the window's bytes, not the round's, are what its memory is sized for.
  auto fit_round = [&] {
    if (sink != nullptr)
      file.share = std::clamp<std::size_t>(sink->bytes / std::max(1u, threads), std::size_t{64} << 10, kReadShare);
  };
  fit_round();
  for (std::size_t got; (got = ReadPiece(file, corpus, threads)) > 0; fit_round()) {
    ReportProgress(got);
    if (sink != nullptr && corpus.bytes.size() >= sink->bytes) {
      // What stays of the file's body, if it gave any, is at the front.
      sink->take(corpus, corpus.bytes.size() > file.begin);
      ++sink->taken;
      file.begin = 0;
    }
  }
  const bool nul_seen = file.nul_seen;
  CloseBody(file, corpus);
  if (id != nullptr) {
    id->nul_seen = nul_seen;
    id->end = corpus.bytes.size();
  }
  if (file.error != 0) return false;
  ++files_read;
  return true;
}

// The whole list file ("-": the standard input, left open); false,
// reported, when it cannot be read.
bool ReadList(const char* listpath, std::string& names, std::vector<InputId>* opened) {
  const bool standard_input = IsStandardStream(listpath);
  int fd = -1;
  if (!standard_input)
    fd = OpenRetry(listpath, O_RDONLY | O_CLOEXEC);
  else if (StandardStreamWasClosed(STDIN_FILENO))
    errno = EBADF;
  else
    fd = STDIN_FILENO;
  auto close_list = [&] {
    if (!standard_input) CloseFd(fd);
  };
  if (fd < 0) {
    ReportError(listpath);
    return false;
  }
  if (opened != nullptr) {
    struct stat st{};
    if (FstatRetry(fd, &st) != 0) {
      ReportError(listpath);
      close_list();
      return false;
    }
    opened->push_back({st.st_dev, st.st_ino, listpath, true, 0, st});
  }
  char buffer[1 << 16];
  ssize_t got;
  while ((got = ReadRetry(fd, buffer, sizeof buffer)) > 0) names.append(buffer, static_cast<std::size_t>(got));
  if (got < 0) ReportError(listpath);  // a folder, say: as good as unopenable
  close_list();
  return got == 0;
}

}  // namespace

Load LoadOneInfile(const char* path, Corpus& corpus, unsigned threads, unsigned& files_read,
                   std::vector<InputId>* opened, WindowSink* sink) {
  files_read = 0;
  const bool ok = LoadFile(path, corpus, threads, files_read, opened, true, sink);
  return ok ? Load::kDone : Load::kInputFailed;
}

Load LoadManyInfiles(const char* listpath, Corpus& corpus, unsigned threads, unsigned& files_read,
                     std::vector<InputId>* opened, WindowSink* sink) {
  files_read = 0;
  std::string names;
  if (!ReadList(listpath, names, opened)) return Load::kListFailed;
  bool ok = true;
  ForEachListName(names, [&](const std::string& name) {
    ok = ok && LoadFile(name.c_str(), corpus, threads, files_read, opened, false, sink);
  });
  return ok ? Load::kDone : Load::kInputFailed;
}

const InputId* FindInputId(const std::vector<InputId>& opened, dev_t dev, ino_t ino) {
  for (const InputId& id : opened)
    if (id.error == 0 && id.dev == dev && id.ino == ino) return &id;
  return nullptr;
}
