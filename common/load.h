// Loading: every input file read into the corpus, one body per file, in
// input order; "-" as the input file or the list file is the standard
// input (a name in a list is always a file's name). The progress line
// (common/progress.h) learns of each file and each piece read.
//
// An input file that cannot be opened because of what its path names
// (missing, not allowed, a folder) is reported and skipped. Any other
// failure while opening or reading an input (an I/O error, out of memory,
// no descriptors left) is reported with the file's path and ends loading:
// part of the file may already be read, so no text may be drawn.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <functional>

#include <string>
#include <vector>

#include "common/read.h"

// A file loading opened for reading: which file it is (device and inode)
// and the name it was opened by. The output file must be none of them.
struct InputId {
  dev_t dev = 0;
  ino_t ino = 0;
  std::string name;
  bool list = false;  // the list file, not an input file
  // What a kept model records of the load (common/model_file.h). A named
  // file that could not be opened is listed too, with its errno in `error`
  // and no identity; FindInputId passes over it.
  int error = 0;
  struct stat st{};       // as opened, before any byte was read
  bool nul_seen = false;  // its NUL bytes were dropped, with a warning
  std::size_t begin = 0;  // its body in the corpus: [begin, end)
  std::size_t end = 0;
};

// Where a corpus goes that is read a window at a time (the windowed build,
// common/windows.h): once the corpus holds `bytes` or more, `take` is given
// it, and whether its last body goes on (`open`); it leaves in the corpus
// what the next window goes on from, of the open body alone.
struct WindowSink {
  std::size_t bytes = 0;
  std::function<void(Corpus& corpus, bool open)> take;
  std::size_t taken = 0;  // the windows it took
};

enum class Load {
  kDone,         // every file read or skipped
  kListFailed,   // the list file cannot be read (reported with its path)
  kInputFailed,  // an input file failed while it was opened or read
};

// Reads one file into the corpus. files_read counts the files read to their
// end: 0 or 1. A large file is read by up to `threads` workers. Every file
// named is added to `opened`, when given (one that could not be opened with
// its error).
// With a sink, the corpus goes to it a window at a time as it is read.
Load LoadOneInfile(const char* path, Corpus& corpus, unsigned threads, unsigned& files_read,
                   std::vector<InputId>* opened = nullptr, WindowSink* sink = nullptr);

// Reads every file named in the list file, in list order; `opened` gets the
// list file first.
Load LoadManyInfiles(const char* listpath, Corpus& corpus, unsigned threads, unsigned& files_read,
                     std::vector<InputId>* opened = nullptr, WindowSink* sink = nullptr);

// The first of `opened` that is the file (dev, ino), or nullptr: one pass,
// so a list of any length costs its length.
const InputId* FindInputId(const std::vector<InputId>& opened, dev_t dev, ino_t ino);
