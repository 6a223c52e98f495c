// Loading: every input file read into the corpus, one body per file, in
// input order. Progress is shown from here, between reads.
#pragma once

#include "common/read.h"

// Reads one file into the corpus; a file that cannot be read is reported.
// Returns how many files were read to their end: 0 or 1.
unsigned LoadOneInfile(const char* path, Corpus& corpus, unsigned threads);

// Reads every file named in the list file, in list order. False when the
// list file itself cannot be read (reported with perror(listpath));
// files_read counts the files read to their end. A large file is read by up
// to `threads` workers.
bool LoadManyInfiles(const char* listpath, Corpus& corpus, unsigned threads, unsigned& files_read);
