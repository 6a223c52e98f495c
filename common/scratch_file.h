// Temporary files for the build's records that do not fit in memory. They
// lie in the scratch folder, GABBLOR_TMPDIR, else TMPDIR, else /var/tmp
// (an empty value counts as unset), and have no name from the moment they
// are made: a run that ends in any way, a crash or SIGKILL among them,
// leaves nothing behind, the kernel giving the space back at the last
// close.
#pragma once

#include <cstdint>
#include <string>

std::string ScratchFolder();                               // where temporary files go
// A new file in folder, read and written, mode 0600, with no name: made
// with O_TMPFILE where the file system has it, else by OpenNamedScratchFile.
int OpenScratchFile(const std::string& folder);            // -1 with errno; nothing left after the run
// The way where O_TMPFILE is not had: a unique name (mkostemp), unlinked at
// once. -1 with errno.
int OpenNamedScratchFile(const std::string& folder);
// The bytes a file in folder may still take (statvfs: f_bavail * f_frsize).
bool ScratchRoom(const std::string& folder, std::uint64_t& free_bytes);

// True for the errors of a file that takes no more bytes: ENOSPC, EDQUOT,
// EFBIG.
bool IsFullDisk(int err);
// One line for a failed call on a scratch file: "PROGRAM: FOLDER: reason".
void ReportScratchError(const std::string& folder, int err);

// A write past RLIMIT_FSIZE fails with EFBIG, which the run reports, rather
// than killing the run by SIGXFSZ: once, as the program starts.
void IgnoreFileSizeSignal();
