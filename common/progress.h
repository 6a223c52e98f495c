// A one-line report of reading progress for a person watching a terminal:
// shown on the error stream once loading has taken about a second, updated
// at most a few times a second, erased when loading ends. When the error
// stream is not a terminal nothing is ever printed.
#pragma once

#include <cstddef>

void BeginProgress();
void ReportProgress(std::size_t bytes_read);
void ReportFileStart();
void EndProgress();
