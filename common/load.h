// Feeding the corpus to the variant's statistics pass, one body per file.
// Files are read and recorded piece by piece: only the model outlives them.
//
// An input file that cannot be opened because of what its path names
// (missing, not allowed, a folder) is reported and skipped. Any other
// failure while opening or reading an input (an I/O error, out of memory,
// no descriptors left) is reported with the file's path and ends loading:
// part of the file may already be counted, so no text may be drawn.
#pragma once

#include "common/table.h"

enum class Load {
  kDone,         // every file read or skipped
  kListFailed,   // the list file cannot be read (reported with its path)
  kInputFailed,  // an input file failed while it was opened or read
};

// Reads one file and records it.
Load LoadOneInfile(const char* path, HashTable& table);

// Records every file named in the list file, in list order.
Load LoadManyInfiles(const char* listpath, HashTable& table);
