// A library preloaded into a program under test (LD_PRELOAD) that makes one
// chosen call fail, or counts the calls a run makes. It is built for the
// tests only; the programs know nothing of it.
//
// Calls, by kind:
//   alloc      malloc, calloc, realloc, aligned_alloc, posix_memalign,
//              memalign and every operator new
//   open       open, open64, openat, openat64
//   read       read, pread, pread64, preadv, preadv64
//   fstat      fstat, fstat64
//   stat       stat, stat64
//   write      write, pwrite, pwrite64
//   ftruncate  ftruncate, ftruncate64
//   flock      flock
//   close      close
//   mmap       mmap, mmap64
//   fsync      fsync
//   rename     rename
//   linkat     linkat
// Counted are the calls that reach these symbols between the start and the
// end of main: the program's own code and the C++ library it calls. Not
// counted: calls before main (the loader, static constructors), after main
// returns, calls the shim makes itself, and calls the C library makes inside
// itself (stdio's buffers and writes, perror), which do not pass through
// these symbols. Counters are atomic, so worker threads count too.
//
// Environment:
//   FAULT_KIND=kind FAULT_NTH=N  the Nth call of that kind fails
//   FAULT_ERROR=ENOMEM|EIO|ENOSPC|EINTR|ENOLCK|EOPNOTSUPP  how it fails: -1 (nullptr for an
//               allocation) with that errno; the call is not made, except
//               close, which still releases the descriptor, as Linux does
//   FAULT_ERROR=short  a read or write of half the bytes asked (rounded up)
//   FAULT_REPORT=path  when the fault strikes, the line "fired KIND N" is
//               appended; when main ends, one line "KIND COUNT" per kind
//   FAULT_CLOCK=seconds  gettimeofday, time and clock_gettime(CLOCK_REALTIME)
//               answer this fixed time, so a run's seed is known
//   FAULT_NO_TMPFILE=1  every open of an unnamed file (O_TMPFILE) fails with
//               EOPNOTSUPP, uncounted, as on a file system that has none
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

enum Kind { kAlloc, kOpen, kRead, kFstat, kStat, kWrite, kFtruncate, kFlock, kClose, kMmap, kFsync, kRename, kLinkat, kKinds };
const char* const kKindNames[kKinds] = {"alloc", "open",  "read",  "fstat", "stat",   "write", "ftruncate",
                                        "flock", "close", "mmap", "fsync", "rename", "linkat"};

std::atomic<bool> armed{false};
std::atomic<long> counts[kKinds];
int fail_kind = -1;
long fail_nth = 0;
int fail_errno = 0;
bool fail_short = false;
bool clock_fixed = false;
bool no_unnamed_files = false;
long clock_seconds = 0;
const char* report_path = nullptr;

// Calls made inside the shim (the real function it forwards to, dlsym) are
// not counted: each thread's depth says whether it is inside.
__thread int depth __attribute__((tls_model("initial-exec")));

struct Inside {
  Inside() { ++depth; }
  ~Inside() { --depth; }
};

// Before dlsym has found the real malloc, it may itself allocate: such early
// blocks come from here and are never freed.
alignas(16) char bootstrap[1 << 16];
std::atomic<std::size_t> bootstrap_used{0};
bool FromBootstrap(const void* p) { return p >= bootstrap && p < bootstrap + sizeof bootstrap; }
void* BootstrapAlloc(std::size_t n) {
  const std::size_t at = bootstrap_used.fetch_add((n + 15) & ~std::size_t{15});
  if (at + n > sizeof bootstrap) return nullptr;
  return bootstrap + at;
}

__thread bool resolving __attribute__((tls_model("initial-exec")));

template <class Fn>
Fn Real(Fn& slot, const char* name) {
  if (slot == nullptr) {
    resolving = true;
    slot = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
    resolving = false;
    if (slot == nullptr) {
      static const char msg[] = "fault shim: a real function is missing\n";
      syscall(SYS_write, 2, msg, sizeof msg - 1);
      _exit(127);
    }
  }
  return slot;
}

// Writes text to the report file with plain system calls.
void AppendReport(const char* text) {
  if (report_path == nullptr) return;
  const int fd = static_cast<int>(syscall(SYS_openat, AT_FDCWD, report_path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
  if (fd < 0) return;
  syscall(SYS_write, fd, text, std::strlen(text));
  syscall(SYS_close, fd);
}

enum class Verdict { kPass, kFail, kShort };

// Counts a call of kind and says whether it is the one to fail.
Verdict Judge(Kind kind) {
  if (!armed.load(std::memory_order_relaxed) || depth > 0) return Verdict::kPass;
  const long n = counts[kind].fetch_add(1, std::memory_order_relaxed) + 1;
  if (kind != fail_kind || n != fail_nth) return Verdict::kPass;
  Inside inside;
  char line[64];
  std::snprintf(line, sizeof line, "fired %s %ld\n", kKindNames[kind], n);
  AppendReport(line);
  return fail_short ? Verdict::kShort : Verdict::kFail;
}

void Configure() {
  const char* kind = std::getenv("FAULT_KIND");
  const char* nth = std::getenv("FAULT_NTH");
  const char* error = std::getenv("FAULT_ERROR");
  report_path = std::getenv("FAULT_REPORT");
  if (const char* clock = std::getenv("FAULT_CLOCK")) {
    clock_fixed = true;
    clock_seconds = std::atol(clock);
  }
  if (const char* no_tmpfile = std::getenv("FAULT_NO_TMPFILE")) no_unnamed_files = std::strcmp(no_tmpfile, "1") == 0;
  if (kind == nullptr || nth == nullptr || error == nullptr) return;
  for (int k = 0; k < kKinds; ++k)
    if (std::strcmp(kind, kKindNames[k]) == 0) fail_kind = k;
  fail_nth = std::atol(nth);
  const struct {
    const char* name;
    int value;
  } errors[] = {{"ENOMEM", ENOMEM}, {"EIO", EIO},         {"ENOSPC", ENOSPC},
                {"EINTR", EINTR},   {"ENOLCK", ENOLCK}, {"EOPNOTSUPP", EOPNOTSUPP}};
  for (const auto& e : errors)
    if (std::strcmp(error, e.name) == 0) fail_errno = e.value;
  fail_short = std::strcmp(error, "short") == 0;
  if (fail_kind < 0 || fail_nth <= 0 || (fail_errno == 0 && !fail_short)) {
    static const char msg[] = "fault shim: bad FAULT_KIND, FAULT_NTH or FAULT_ERROR\n";
    syscall(SYS_write, 2, msg, sizeof msg - 1);
    _exit(127);
  }
}

std::atomic<bool> reported{false};

void Disarm() {
  armed.store(false);
  if (reported.exchange(true)) return;
  char text[512];
  std::size_t used = 0;
  for (int k = 0; k < kKinds; ++k)
    used += static_cast<std::size_t>(
        std::snprintf(text + used, sizeof text - used, "%s %ld\n", kKindNames[k], counts[k].load()));
  AppendReport(text);
}

// exit() called inside main ends the count here.
__attribute__((destructor)) void AtExit() { Disarm(); }

using MainFn = int (*)(int, char**, char**);
MainFn real_main = nullptr;

int CountedMain(int argc, char** argv, char** envp) {
  Configure();
  armed.store(true);
  const int status = real_main(argc, argv, envp);
  Disarm();
  return status;
}

template <class T>
T Fail(T value) {
  errno = fail_errno;
  return value;
}

std::size_t Half(std::size_t n) { return n > 1 ? (n + 1) / 2 : n; }

}  // namespace

extern "C" {

using StartFn = int (*)(MainFn, int, char**, void (*)(), void (*)(), void (*)(), void*);
StartFn real_start = nullptr;

int __libc_start_main(MainFn main, int argc, char** argv, void (*init)(), void (*fini)(), void (*rtld_fini)(),
                      void* stack_end) {
  real_main = main;
  return Real(real_start, "__libc_start_main")(CountedMain, argc, argv, init, fini, rtld_fini, stack_end);
}

// Allocation.

using MallocFn = void* (*)(std::size_t);
using CallocFn = void* (*)(std::size_t, std::size_t);
using ReallocFn = void* (*)(void*, std::size_t);
using FreeFn = void (*)(void*);
using AlignedFn = void* (*)(std::size_t, std::size_t);
using PosixMemalignFn = int (*)(void**, std::size_t, std::size_t);
MallocFn real_malloc = nullptr;
CallocFn real_calloc = nullptr;
ReallocFn real_realloc = nullptr;
FreeFn real_free = nullptr;
AlignedFn real_aligned_alloc = nullptr;
AlignedFn real_memalign = nullptr;
PosixMemalignFn real_posix_memalign = nullptr;

void* malloc(std::size_t n) {
  if (resolving) return BootstrapAlloc(n);
  if (Judge(kAlloc) != Verdict::kPass) return Fail<void*>(nullptr);
  Inside inside;
  return Real(real_malloc, "malloc")(n);
}

void* calloc(std::size_t count, std::size_t size) {
  if (resolving) return BootstrapAlloc(count * size);  // static: already zero
  if (Judge(kAlloc) != Verdict::kPass) return Fail<void*>(nullptr);
  Inside inside;
  return Real(real_calloc, "calloc")(count, size);
}

void* realloc(void* p, std::size_t n) {
  if (resolving) return BootstrapAlloc(n);
  if (FromBootstrap(p)) {
    void* fresh = malloc(n);
    if (fresh != nullptr) std::memcpy(fresh, p, n);  // never larger than the arena's rest
    return fresh;
  }
  if (Judge(kAlloc) != Verdict::kPass) return Fail<void*>(nullptr);
  Inside inside;
  return Real(real_realloc, "realloc")(p, n);
}

void free(void* p) {
  if (p == nullptr || FromBootstrap(p) || resolving) return;  // dlsym's own blocks may leak
  Inside inside;
  Real(real_free, "free")(p);
}

void* aligned_alloc(std::size_t alignment, std::size_t n) {
  if (Judge(kAlloc) != Verdict::kPass) return Fail<void*>(nullptr);
  Inside inside;
  return Real(real_aligned_alloc, "aligned_alloc")(alignment, n);
}

void* memalign(std::size_t alignment, std::size_t n) {
  if (Judge(kAlloc) != Verdict::kPass) return Fail<void*>(nullptr);
  Inside inside;
  return Real(real_memalign, "memalign")(alignment, n);
}

int posix_memalign(void** out, std::size_t alignment, std::size_t n) {
  if (Judge(kAlloc) != Verdict::kPass) return ENOMEM;
  Inside inside;
  return Real(real_posix_memalign, "posix_memalign")(out, alignment, n);
}

// System calls.

using OpenFn = int (*)(const char*, int, ...);
using OpenatFn = int (*)(int, const char*, int, ...);
using ReadFn = ssize_t (*)(int, void*, std::size_t);
using PreadFn = ssize_t (*)(int, void*, std::size_t, off_t);
using PreadvFn = ssize_t (*)(int, const struct iovec*, int, off_t);
using Pread64Fn = ssize_t (*)(int, void*, std::size_t, off64_t);
using WriteFn = ssize_t (*)(int, const void*, std::size_t);
using PwriteFn = ssize_t (*)(int, const void*, std::size_t, off_t);
using Pwrite64Fn = ssize_t (*)(int, const void*, std::size_t, off64_t);
using Ftruncate64Fn = int (*)(int, off64_t);
using FstatFn = int (*)(int, struct stat*);
using Fstat64Fn = int (*)(int, struct stat64*);
using StatFn = int (*)(const char*, struct stat*);
using Stat64Fn = int (*)(const char*, struct stat64*);
using FtruncateFn = int (*)(int, off_t);
using FlockFn = int (*)(int, int);
using CloseFn = int (*)(int);
OpenFn real_open = nullptr, real_open64 = nullptr;
OpenatFn real_openat = nullptr, real_openat64 = nullptr;
ReadFn real_read = nullptr;
PreadFn real_pread = nullptr;
PreadvFn real_preadv = nullptr;
PreadvFn real_preadv64 = nullptr;
Pread64Fn real_pread64 = nullptr;
WriteFn real_write = nullptr;
PwriteFn real_pwrite = nullptr;
Pwrite64Fn real_pwrite64 = nullptr;
FstatFn real_fstat = nullptr;
Fstat64Fn real_fstat64 = nullptr;
StatFn real_stat = nullptr;
Stat64Fn real_stat64 = nullptr;
FtruncateFn real_ftruncate = nullptr;
Ftruncate64Fn real_ftruncate64 = nullptr;
FlockFn real_flock = nullptr;
CloseFn real_close = nullptr;

static mode_t ModeOf(int flags, va_list args) {
  return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? static_cast<mode_t>(va_arg(args, int)) : 0;
}

extern "C++" {
// A call that passes or fails whole: `failed` when judged to fail, else
// what the real function returns.
template <class R, class Fn, class... Args>
static R Gate(Kind kind, R failed, Fn& real, const char* name, Args... args) {
  if (Judge(kind) != Verdict::kPass) return Fail(failed);
  Inside inside;
  return Real(real, name)(args...);
}

// A transfer of n bytes, which may also be cut to half of them.
template <class Fn, class Buffer, class... Rest>
static ssize_t Transfer(Kind kind, Fn& real, const char* name, int fd, Buffer buffer, std::size_t n, Rest... rest) {
  const Verdict v = Judge(kind);
  if (v == Verdict::kFail) return Fail<ssize_t>(-1);
  Inside inside;
  return Real(real, name)(fd, buffer, v == Verdict::kShort ? Half(n) : n, rest...);
}
}  // extern "C++"

// An unnamed file where the file system is to have none.
static bool RefusedUnnamed(int flags) {
  if (!no_unnamed_files || (flags & O_TMPFILE) != O_TMPFILE) return false;
  errno = EOPNOTSUPP;
  return true;
}

#define GABBLOR_MODE_OF(flags)          \
  va_list args;                         \
  va_start(args, flags);                \
  const mode_t mode = ModeOf(flags, args); \
  va_end(args);                         \
  if (RefusedUnnamed(flags)) return -1

int open(const char* path, int flags, ...) {
  GABBLOR_MODE_OF(flags);
  return Gate(kOpen, -1, real_open, "open", path, flags, mode);
}

int open64(const char* path, int flags, ...) {
  GABBLOR_MODE_OF(flags);
  return Gate(kOpen, -1, real_open64, "open64", path, flags, mode);
}

int openat(int dir, const char* path, int flags, ...) {
  GABBLOR_MODE_OF(flags);
  return Gate(kOpen, -1, real_openat, "openat", dir, path, flags, mode);
}

int openat64(int dir, const char* path, int flags, ...) {
  GABBLOR_MODE_OF(flags);
  return Gate(kOpen, -1, real_openat64, "openat64", dir, path, flags, mode);
}

ssize_t read(int fd, void* buffer, std::size_t n) { return Transfer(kRead, real_read, "read", fd, buffer, n); }

ssize_t pread(int fd, void* buffer, std::size_t n, off_t at) {
  return Transfer(kRead, real_pread, "pread", fd, buffer, n, at);
}

ssize_t pread64(int fd, void* buffer, std::size_t n, off64_t at) {
  return Transfer(kRead, real_pread64, "pread64", fd, buffer, n, at);
}

// A read into several buffers: cut short, it reads half of the first.
static ssize_t Scatter(PreadvFn& real, const char* name, int fd, const struct iovec* iov, int n, off_t at) {
  const Verdict v = Judge(kRead);
  if (v == Verdict::kFail) return Fail<ssize_t>(-1);
  Inside inside;
  if (v == Verdict::kShort && n > 0) {
    struct iovec first = iov[0];
    first.iov_len = Half(first.iov_len);
    return Real(real, name)(fd, &first, 1, at);
  }
  return Real(real, name)(fd, iov, n, at);
}

ssize_t preadv(int fd, const struct iovec* iov, int n, off_t at) { return Scatter(real_preadv, "preadv", fd, iov, n, at); }

ssize_t preadv64(int fd, const struct iovec* iov, int n, off64_t at) {
  return Scatter(real_preadv64, "preadv64", fd, iov, n, at);
}

ssize_t write(int fd, const void* buffer, std::size_t n) {
  return Transfer(kWrite, real_write, "write", fd, buffer, n);
}

ssize_t pwrite(int fd, const void* buffer, std::size_t n, off_t at) {
  return Transfer(kWrite, real_pwrite, "pwrite", fd, buffer, n, at);
}

ssize_t pwrite64(int fd, const void* buffer, std::size_t n, off64_t at) {
  return Transfer(kWrite, real_pwrite64, "pwrite64", fd, buffer, n, at);
}

int fstat(int fd, struct stat* st) { return Gate(kFstat, -1, real_fstat, "fstat", fd, st); }

int fstat64(int fd, struct stat64* st) { return Gate(kFstat, -1, real_fstat64, "fstat64", fd, st); }

int stat(const char* path, struct stat* st) { return Gate(kStat, -1, real_stat, "stat", path, st); }

int stat64(const char* path, struct stat64* st) { return Gate(kStat, -1, real_stat64, "stat64", path, st); }

int ftruncate(int fd, off_t length) { return Gate(kFtruncate, -1, real_ftruncate, "ftruncate", fd, length); }

int ftruncate64(int fd, off64_t length) {
  return Gate(kFtruncate, -1, real_ftruncate64, "ftruncate64", fd, length);
}

int flock(int fd, int operation) { return Gate(kFlock, -1, real_flock, "flock", fd, operation); }

using MmapFn = void* (*)(void*, std::size_t, int, int, int, off_t);
using Mmap64Fn = void* (*)(void*, std::size_t, int, int, int, off64_t);
using FsyncFn = int (*)(int);
using RenameFn = int (*)(const char*, const char*);
using LinkatFn = int (*)(int, const char*, int, const char*, int);
MmapFn real_mmap = nullptr;
Mmap64Fn real_mmap64 = nullptr;
FsyncFn real_fsync = nullptr;
RenameFn real_rename = nullptr;
LinkatFn real_linkat = nullptr;

void* mmap(void* at, std::size_t n, int prot, int flags, int fd, off_t offset) {
  return Gate(kMmap, MAP_FAILED, real_mmap, "mmap", at, n, prot, flags, fd, offset);
}

void* mmap64(void* at, std::size_t n, int prot, int flags, int fd, off64_t offset) {
  return Gate(kMmap, MAP_FAILED, real_mmap64, "mmap64", at, n, prot, flags, fd, offset);
}

int fsync(int fd) { return Gate(kFsync, -1, real_fsync, "fsync", fd); }

int rename(const char* from, const char* to) { return Gate(kRename, -1, real_rename, "rename", from, to); }

int linkat(int from_dir, const char* from, int to_dir, const char* to, int flags) {
  return Gate(kLinkat, -1, real_linkat, "linkat", from_dir, from, to_dir, to, flags);
}

int close(int fd) {
  const Verdict v = Judge(kClose);
  Inside inside;
  const int result = Real(real_close, "close")(fd);
  return v == Verdict::kPass ? result : Fail(-1);
}

// The clock.

using GettimeofdayFn = int (*)(struct timeval*, void*);
using TimeFn = time_t (*)(time_t*);
using ClockGettimeFn = int (*)(clockid_t, struct timespec*);
GettimeofdayFn real_gettimeofday = nullptr;
TimeFn real_time = nullptr;
ClockGettimeFn real_clock_gettime = nullptr;

int gettimeofday(struct timeval* tv, void* tz) {
  if (!clock_fixed) return Real(real_gettimeofday, "gettimeofday")(tv, tz);
  *tv = timeval{clock_seconds, 0};  // declared nonnull
  return 0;
}

time_t time(time_t* out) {
  if (!clock_fixed) return Real(real_time, "time")(out);
  if (out != nullptr) *out = clock_seconds;
  return clock_seconds;
}

int clock_gettime(clockid_t clock, struct timespec* ts) {
  if (!clock_fixed || clock != CLOCK_REALTIME) return Real(real_clock_gettime, "clock_gettime")(clock, ts);
  *ts = timespec{clock_seconds, 0};
  return 0;
}

}  // extern "C"

// operator new: a failure goes, as in the C++ library, to the new-handler
// (or throws std::bad_alloc when there is none); the nothrow forms answer
// nullptr. Otherwise the real operator new does the work.

namespace {

using NewFn = void* (*)(std::size_t);
using NewNothrowFn = void* (*)(std::size_t, const std::nothrow_t&);
using NewAlignedFn = void* (*)(std::size_t, std::align_val_t);
using NewAlignedNothrowFn = void* (*)(std::size_t, std::align_val_t, const std::nothrow_t&);
NewFn real_new = nullptr, real_new_array = nullptr;
NewNothrowFn real_new_nothrow = nullptr, real_new_array_nothrow = nullptr;
NewAlignedFn real_new_aligned = nullptr, real_new_array_aligned = nullptr;
NewAlignedNothrowFn real_new_aligned_nothrow = nullptr, real_new_array_aligned_nothrow = nullptr;

void FailedNew() {
  std::new_handler handler = std::get_new_handler();
  if (handler == nullptr) throw std::bad_alloc();
  handler();
}

}  // namespace

void* operator new(std::size_t n) {
  if (Judge(kAlloc) != Verdict::kPass) FailedNew();
  Inside inside;
  return Real(real_new, "_Znwm")(n);
}

void* operator new[](std::size_t n) {
  if (Judge(kAlloc) != Verdict::kPass) FailedNew();
  Inside inside;
  return Real(real_new_array, "_Znam")(n);
}

void* operator new(std::size_t n, const std::nothrow_t& tag) noexcept {
  if (Judge(kAlloc) != Verdict::kPass) return nullptr;
  Inside inside;
  return Real(real_new_nothrow, "_ZnwmRKSt9nothrow_t")(n, tag);
}

void* operator new[](std::size_t n, const std::nothrow_t& tag) noexcept {
  if (Judge(kAlloc) != Verdict::kPass) return nullptr;
  Inside inside;
  return Real(real_new_array_nothrow, "_ZnamRKSt9nothrow_t")(n, tag);
}

void* operator new(std::size_t n, std::align_val_t alignment) {
  if (Judge(kAlloc) != Verdict::kPass) FailedNew();
  Inside inside;
  return Real(real_new_aligned, "_ZnwmSt11align_val_t")(n, alignment);
}

void* operator new[](std::size_t n, std::align_val_t alignment) {
  if (Judge(kAlloc) != Verdict::kPass) FailedNew();
  Inside inside;
  return Real(real_new_array_aligned, "_ZnamSt11align_val_t")(n, alignment);
}

void* operator new(std::size_t n, std::align_val_t alignment, const std::nothrow_t& tag) noexcept {
  if (Judge(kAlloc) != Verdict::kPass) return nullptr;
  Inside inside;
  return Real(real_new_aligned_nothrow, "_ZnwmSt11align_val_tRKSt9nothrow_t")(n, alignment, tag);
}

void* operator new[](std::size_t n, std::align_val_t alignment, const std::nothrow_t& tag) noexcept {
  if (Judge(kAlloc) != Verdict::kPass) return nullptr;
  Inside inside;
  return Real(real_new_array_aligned_nothrow, "_ZnamSt11align_val_tRKSt9nothrow_t")(n, alignment, tag);
}
