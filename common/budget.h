// The memory the build may take: GABBLOR_MEMORY where it is set, else the
// least of what the process may have, each limit read where it is known:
//   MemAvailable (/proc/meminfo)              the memory free for the taking
//   three quarters of MemTotal                what a machine's one job takes
//   RLIMIT_AS, RLIMIT_DATA (not infinite)     less what the process maps now
//                                             and a reserve for its threads
//   the memory cgroup's limit                 v2 memory.max, its own and each
//                                             parent's; v1 memory.limit_in_bytes
//                                             and the hierarchy's limit; less
//                                             what the cgroup already holds
//                                             beside this process
// A file that cannot be read, or holds what is not a number, sets no limit;
// where nothing is known the budget is kUnboundedMemory. The files are read
// under a root folder ("/" for the system), so a test gives trees of its own.
#pragma once

#include <cstdint>
#include <string>

struct MemoryBudget {
  std::uint64_t bytes = 0;
  const char* source = "";  // what set it, as the report names it (a static text)
};

// No limit is known.
inline constexpr std::uint64_t kUnboundedMemory = UINT64_MAX;

// GABBLOR_MEMORY if set (false with *bad on a bad value), else the default from the limits.
bool ReadMemoryBudget(MemoryBudget& budget, const char** bad);

// GABBLOR_MEMORY alone: true with it in budget (source "GABBLOR_MEMORY"),
// or with budget left as it is where the variable is unset; false with
// *bad on a bad value. The flow checks it before the read.
bool ReadMemoryVariable(MemoryBudget& budget, const char** bad);

// A corpus smaller than this builds without the default being read: its
// build peaks under 64 MB (at 10 MB, 5.2 bytes a corpus byte; at 1 MB, 10:
// bench/README.md), less than any limit a run meets in practice, and
// reading the limits (some 20 system calls on files of /proc and /sys that
// every new process finds cold) costs 0.25 ms: a ninth of a 2 kB corpus's
// run, 1.5 to 3% of a 1 MB one's, under 0.5% from here (measured).
inline constexpr std::uint64_t kReadLimitsFrom = 8ull << 20;

// The budget for a corpus of corpus_bytes (UINT64_MAX: not known before
// the read): `set` where GABBLOR_MEMORY gave it (source not empty), else
// the default, or none below kReadLimitsFrom.
MemoryBudget BudgetForCorpus(const MemoryBudget& set, std::uint64_t corpus_bytes);

// A size as GABBLOR_MEMORY takes it: decimal digits, then at most one of K, M,
// G, T or k, m, g, t (powers of 1024), from 1 byte to 2^64 - 1; false on
// anything else (a sign, a blank, a fraction, an overflow, 0).
bool ParseMemorySize(const char* text, std::uint64_t& bytes);

// The process's own limits, read apart from the files so that a test gives
// its own; UINT64_MAX where a limit is infinite.
struct ProcessLimits {
  std::uint64_t address_space = UINT64_MAX;  // RLIMIT_AS's soft limit
  std::uint64_t data = UINT64_MAX;           // RLIMIT_DATA's soft limit
};

// This process's limits, from getrlimit.
ProcessLimits ReadProcessLimits();

// A figure of root's proc/self/status in bytes, by its key ("VmSize:", what
// counts against RLIMIT_AS; "VmData:", against RLIMIT_DATA; "RssAnon:",
// what a cgroup charges the process); false where there is none.
bool ReadStatusBytes(const std::string& root, const char* key, std::uint64_t& bytes);

// Held back from an address-space or data limit beside what is mapped when
// the budget is read (3 MB: the program and its libraries): what the run
// maps later outside the build's own memory. Measured: gabblor2 on a
// 100 MB corpus on 15 threads maps 8 MB of small anonymous mappings (the
// workers' stacks, the C and C++ libraries' own) beside its heap and 4 MB
// more of libraries; the progress thread's stack takes 8 MB; the heap
// keeps up to 4 MB at its top (M_TOP_PAD). 64 MB holds that twice over.
inline constexpr std::uint64_t kMappingReserve = 64ull << 20;

// The default budget under root (ending in '/') for a process with
// `limits`: the least limit found, and its source. proc/self/status is read
// only where a limit needs it.
MemoryBudget DefaultMemoryBudget(const std::string& root, const ProcessLimits& limits);

// bytes for a message, in the units GABBLOR_MEMORY takes: "512 bytes",
// "1.5 KiB", "3.0 GiB" (one decimal).
std::string FormatBytes(std::uint64_t bytes);
