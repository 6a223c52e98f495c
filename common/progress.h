// A one-line report of reading progress for a person watching a terminal:
// shown on the error stream once loading has taken about a second, updated
// at most a few times a second, erased when loading ends. It is cut to the
// terminal's width, so it never wraps, and left out when the width is
// unknown or too small. When the error stream is not a terminal nothing is
// ever printed.
//
// Any other line on the error stream must not run on from the progress
// line: whatever prints there calls EraseProgress first and RedrawProgress
// after, or prints through ReportError, which does both.
#pragma once

#include <cstddef>

void BeginProgress();
void ReportProgress(std::size_t bytes_read);
void ReportFileStart();
void EndProgress();

// Erases the progress line, if one stands; the cursor is at the line's start.
void EraseProgress();
// Draws the progress line again after EraseProgress, if it stood.
void RedrawProgress();

// perror(what) on a line of its own.
void ReportError(const char* what);
// std::fprintf(stderr, format, ...) on lines of their own.
void ReportErrorf(const char* format, ...) __attribute__((format(printf, 1, 2)));
