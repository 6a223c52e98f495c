// Feeding the corpus to the variant's statistics pass, one body per file.
// Files are read and recorded piece by piece: only the model outlives them.
#pragma once

#include "common/table.h"

// Reads one file and records it; a file that cannot be read is reported and
// records nothing.
void LoadOneInfile(const char* path, HashTable& table);

// Records every file named in the list file, in list order. False when the
// list file itself cannot be opened (reported with perror(listpath)).
bool LoadManyInfiles(const char* listpath, HashTable& table);
