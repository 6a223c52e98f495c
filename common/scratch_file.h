// Temporary files: where they go, and files that leave nothing behind.
#pragma once

#include <cstdint>
#include <string>

std::string ScratchFolder();                     // where temporary files go
int OpenScratchFile(const std::string& folder);  // -1 with errno; nothing left after the run
bool ScratchRoom(const std::string& folder, std::uint64_t& free_bytes);
