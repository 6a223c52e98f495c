// System calls as both programs make them: a call that a signal interrupts
// (EINTR) is made again, a short write goes on with the rest, so neither is
// ever reported as a failure. Each returns what the call does, -1 with errno
// set on a real failure.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>

int OpenRetry(const char* path, int flags, mode_t mode = 0);
int StatRetry(const char* path, struct stat* st);
int FstatRetry(int fd, struct stat* st);
int FtruncateRetry(int fd, off_t length);
// flock(fd, operation): a lock that a signal interrupts while waiting for it
// is asked for again.
int FlockRetry(int fd, int operation);

// One read of up to n bytes; 0 at the end.
ssize_t ReadRetry(int fd, void* buffer, std::size_t n);

// One read of up to n bytes from offset at; 0 at the end.
ssize_t PreadRetry(int fd, void* buffer, std::size_t n, off_t at);

// All n bytes: with pwrite from offset at, or with write when at < 0. False
// on a failure, or when the file takes no more bytes (errno EIO then).
bool WriteAll(int fd, const char* data, std::size_t n, off_t at);

// Closes fd. On Linux the descriptor is released even when close reports
// EINTR, so close is never retried and EINTR counts as success.
int CloseFd(int fd);

// "-" as the input file names the standard input, as the output file the
// standard output.
bool IsStandardStream(const char* path);

// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed, so that
// no file the run opens takes a standard stream's number (and a message
// meant for the console lands in it). Once, first thing in main.
void KeepStandardStreamsOpen();
// True when descriptor fd (0, 1 or 2) was closed when the run began: "-"
// cannot be read from it or written to it (EBADF).
bool StandardStreamWasClosed(int fd);

// True when err, from opening a path, says the path names no file that can
// be read: missing, not allowed, a folder, a loop of links, a name too long.
// A listed file that fails so is skipped; any other error is a failure of
// the system (out of memory, an I/O error, no descriptors) and ends the run.
bool IsUnreadablePath(int err);
