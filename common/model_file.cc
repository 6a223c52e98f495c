#include "common/model_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "common/gather.h"
#include "common/heap.h"
#include "common/io.h"
#include "common/progress.h"
#include "common/read.h"
#include "common/scratch_file.h"
#include "common/spill.h"
#include "common/threads.h"
#include "common/variant.h"

using namespace model_file;

namespace {

constexpr std::uint64_t kP1 = 0x9E3779B185EBCA87ull;
constexpr std::uint64_t kP2 = 0xC2B2AE3D27D4EB4Full;
constexpr std::size_t kChunk = std::size_t{1} << 20;
// A file whose times are this close to the run's start, or later, may have
// changed since within the same tick of its file system's clock (two
// seconds, the coarsest in use): it is recorded by its content too.
constexpr std::int64_t kRacyNs = 2'000'000'000;

std::uint64_t Round(std::uint64_t lane, std::uint64_t word) {
  lane += word * kP2;
  lane = (lane << 31) | (lane >> 33);
  return lane * kP1;
}

std::uint64_t Mix(std::uint64_t h) {
  h ^= h >> 33;
  h *= kP2;
  h ^= h >> 29;
  h *= kP1;
  return h ^ (h >> 32);
}

std::uint64_t Word64(const unsigned char* p) {
  std::uint64_t w;
  std::memcpy(&w, p, 8);
  return w;
}

// A call that a signal interrupts (EINTR) made again, as common/io.h does.
template <class Call>
auto Retried(Call call) {
  for (;;) {
    const auto result = call();
    if (result == decltype(result)(-1) && errno == EINTR) continue;
    return result;
  }
}

std::int64_t Ns(const struct timespec& t) { return std::int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec; }

// Whether [offset, offset + bytes) lies within size, without overflow.
bool Inside(std::uint64_t offset, std::uint64_t bytes, std::uint64_t size) {
  return offset <= size && bytes <= size - offset;
}

// The record of one named file, as the model keeps it.
struct FileRecord {
  std::uint32_t opened;
  std::int32_t error;  // errno of a failed open
  std::uint32_t nul_seen;
  std::uint32_t hashed;  // too recent to tell by its times: `hash` is its filtered content's
  std::uint64_t dev, ino;
  std::int64_t size, mtime_ns, ctime_ns;
  std::uint64_t hash;
  std::uint32_t mode;
  std::uint32_t reserved;
};
static_assert(sizeof(FileRecord) == 72);

// The record of a load, as bytes: the mode, the first argument, the list
// file (its identity and bytes), then a FileRecord for each name.
struct LoadRecord {
  bool list_mode = false;
  std::string_view first, list_bytes;
  std::uint64_t list_dev = 0, list_ino = 0;
  std::vector<FileRecord> files;
};

void Put(std::string& out, const void* data, std::size_t n) { out.append(static_cast<const char*>(data), n); }
void PutU64(std::string& out, std::uint64_t v) { Put(out, &v, 8); }

// Reads a record made by PutRecord; false when the bytes do not hold one.
bool ParseRecord(std::string_view in, LoadRecord& rec) {
  std::size_t at = 0;
  auto u64 = [&](std::uint64_t& v) {
    if (in.size() - at < 8) return false;
    std::memcpy(&v, in.data() + at, 8);
    at += 8;
    return true;
  };
  auto bytes = [&](std::string_view& v) {
    std::uint64_t n = 0;
    if (!u64(n) || n > in.size() - at) return false;
    v = in.substr(at, n);
    at += n;
    return true;
  };
  std::uint64_t mode = 0, files = 0;
  if (!u64(mode) || !bytes(rec.first) || !bytes(rec.list_bytes) || !u64(rec.list_dev) || !u64(rec.list_ino) ||
      !u64(files))
    return false;
  rec.list_mode = mode != 0;
  if (files > (in.size() - at) / sizeof(FileRecord)) return false;
  rec.files.resize(files);
  if (files > 0) std::memcpy(rec.files.data(), in.data() + at, files * sizeof(FileRecord));
  return at + files * sizeof(FileRecord) == in.size();
}

// The names the load reads, in order.
std::vector<std::string> Names(bool list_mode, std::string_view first, std::string_view list_bytes) {
  std::vector<std::string> names;
  if (list_mode)
    ForEachListName(list_bytes, [&](const std::string& name) { names.push_back(name); });
  else
    names.emplace_back(first);
  return names;
}

// The hash of a body's bytes, as the read filters them.
std::uint64_t BodyHash(const char* data, std::size_t n) {
  return Hash64(reinterpret_cast<const unsigned char*>(data), n, 0x676162626c6f72ull);
}

// The content hash of the file at fd, read and filtered as the load does;
// false when it cannot be read.
bool FileBodyHash(int fd, std::uint64_t& hash) {
  std::string bytes;
  char buffer[1 << 16];
  ssize_t got;
  while ((got = ReadRetry(fd, buffer, sizeof buffer)) > 0) bytes.append(buffer, static_cast<std::size_t>(got));
  if (got < 0) return false;
  bool stop = false, nul = false;
  const std::size_t end = FilterTextMode(bytes.data(), 0, bytes.size(), stop, nul);
  hash = BodyHash(bytes.data(), end);
  return true;
}

// Whether name is still the file rec records, as the load would open it.
bool SameFile(const std::string& name, const FileRecord& rec) {
  struct stat st{};
  // A file that is not regular (a pipe, a device) says nothing by its times
  // and may block an open: never fresh.
  if (StatRetry(name.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) return false;
  const int fd = OpenRetry(name.c_str(), O_RDONLY | O_CLOEXEC);
  int error = fd < 0 ? errno : 0;
  if (fd >= 0 && FstatRetry(fd, &st) != 0) error = errno;
  if (error == 0 && S_ISDIR(st.st_mode)) error = EISDIR;
  bool same;
  if (error != 0 || rec.opened == 0) {
    same = rec.opened == 0 && error == rec.error;
  } else {
    same = S_ISREG(st.st_mode) && rec.mode == st.st_mode && rec.dev == st.st_dev && rec.ino == st.st_ino &&
           rec.size == st.st_size && rec.mtime_ns == Ns(st.st_mtim) && rec.ctime_ns == Ns(st.st_ctim);
    std::uint64_t hash = 0;
    if (same && rec.hashed != 0) same = FileBodyHash(fd, hash) && hash == rec.hash;
  }
  if (fd >= 0) CloseFd(fd);
  return same;
}

// Whether the inputs are still those the record was made from.
bool Fresh(const LoadRecord& rec, const char* first, bool list_mode) {
  if (rec.list_mode != list_mode || rec.first != first) return false;
  std::string list_bytes;
  if (list_mode) {
    const int fd = OpenRetry(first, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st{};
    bool ok = FstatRetry(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_dev == rec.list_dev &&
              st.st_ino == rec.list_ino;
    char buffer[1 << 16];
    ssize_t got = 0;
    while (ok && (got = ReadRetry(fd, buffer, sizeof buffer)) > 0)
      list_bytes.append(buffer, static_cast<std::size_t>(got));
    CloseFd(fd);
    if (!ok || got < 0 || list_bytes != rec.list_bytes) return false;
  }
  const std::vector<std::string> names = Names(list_mode, first, list_bytes);
  if (names.size() != rec.files.size()) return false;
  for (std::size_t i = 0; i < names.size(); ++i)
    if (!SameFile(names[i], rec.files[i])) return false;
  return true;
}

bool IsPrefixOfMagic(const char* bytes, std::size_t n) { return std::memcmp(bytes, kMagic, n) == 0; }

// Whether paths a and b name one file: the same file, or, where neither
// exists yet, the same name in the same folder.
bool SamePath(const char* a, const char* b) {
  struct stat sa{}, sb{};
  const bool has_a = StatRetry(a, &sa) == 0, has_b = StatRetry(b, &sb) == 0;
  if (has_a && has_b) return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
  if (has_a || has_b) return false;
  auto split = [](const char* path, std::string& dir, std::string& name) {
    const std::string p = path;
    const std::size_t slash = p.rfind('/');
    dir = slash == std::string::npos ? "." : slash == 0 ? "/" : p.substr(0, slash);
    name = slash == std::string::npos ? p : p.substr(slash + 1);
  };
  std::string da, na, db, nb;
  split(a, da, na);
  split(b, db, nb);
  return na == nb && StatRetry(da.c_str(), &sa) == 0 && StatRetry(db.c_str(), &sb) == 0 &&
         sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// The line a SIGBUS on the mapping writes: a file cut short while mapped
// is a failed read of it, and ends the run before the output file is cut.
char bus_line[600];
std::size_t bus_length = 0;

void OnBusError(int) {
  if (write(STDERR_FILENO, bus_line, bus_length) < 0) {
  }
  _exit(1);
}

void CatchBusErrors(const char* path) {
  const int n = std::snprintf(bus_line, sizeof bus_line, "%s: %s: read failed: the file was cut short\n",
                              kProgramName, path);
  bus_length = n < 0 ? 0 : std::min(static_cast<std::size_t>(n), sizeof bus_line - 1);
  struct sigaction action{};
  action.sa_handler = OnBusError;
  sigemptyset(&action.sa_mask);
  sigaction(SIGBUS, &action, nullptr);
}

void ReportRebuild(const char* path, const std::string& why) {
  ReportErrorf("%s: %s: %s: the model is built again\n", kProgramName, path, why.c_str());
}

// A field of a header as one line can show it: bytes that are not
// printable become '?'.
std::string Printable(const char* field, std::size_t n) {
  std::string out(field, strnlen(field, n));
  for (char& c : out)
    if (c < 0x20 || c > 0x7E) c = '?';
  return out;
}

// Checks the header and table of a mapped file, then every section's
// place, then the common sections and the order's; false, with why.
bool CheckMapped(MappedModel& m, bool verify, unsigned threads, std::string& why) {
  Header h;
  std::memcpy(&h, m.base, sizeof h);
  if (h.byte_order != kByteOrder) return why = "made on a machine of another byte order", false;
  if (std::strncmp(h.program, kProgramName, sizeof h.program) != 0)
    return why = "made by " + Printable(h.program, sizeof h.program), false;
  if (h.format != kFormat) return why = "format version " + std::to_string(h.format), false;
  if (std::strncmp(h.version, GABBLOR_VERSION, sizeof h.version) != 0)
    return why = "made by version " + Printable(h.version, sizeof h.version), false;
  if (h.total_bytes > m.size) return why = "cut short", false;
  if (h.total_bytes != m.size) return why = "corrupt (its size)", false;
  if (h.header_bytes != sizeof(Header) || h.sections > kMaxSections ||
      !Inside(sizeof(Header), std::uint64_t{h.sections} * sizeof(SectionEntry), m.size))
    return why = "corrupt (its header)", false;
  std::vector<SectionEntry> table(h.sections);
  if (!table.empty()) std::memcpy(table.data(), m.base + sizeof(Header), table.size() * sizeof(SectionEntry));
  Header zeroed = h;
  zeroed.checksum = 0;
  std::uint64_t sum = Hash64(reinterpret_cast<const unsigned char*>(&zeroed), sizeof zeroed, 1);
  sum = Hash64(reinterpret_cast<const unsigned char*>(table.data()), table.size() * sizeof(SectionEntry), sum);
  if (sum != h.checksum) return why = "corrupt (its header's checksum)", false;
  std::sort(table.begin(), table.end(), [](const SectionEntry& a, const SectionEntry& b) { return a.offset < b.offset; });
  std::uint64_t free_from = kAlign;  // the header's page
  for (const SectionEntry& e : table) {
    if (e.id >= kMaxSections || m.sections[e.id].present || e.element == 0 || e.bytes % e.element != 0 ||
        e.offset % kAlign != 0 || e.offset < free_from || !Inside(e.offset, e.bytes, m.size))
      return why = "corrupt (its section table)", false;
    free_from = e.offset + e.bytes;
    m.sections[e.id] = {m.base + e.offset, e.bytes, e.element, e.checksum, true};
  }
  if (verify)
    for (const MappedModel::Span& s : m.sections)
      if (s.present && Checksum(s.data, s.bytes, threads) != s.checksum)
        return why = "corrupt (a section's checksum)", false;
  auto has = [&](std::uint32_t id, std::uint32_t element) {
    return m.sections[id].present && m.sections[id].element == element;
  };
  if (!has(kMeta, sizeof(Meta)) || m.sections[kMeta].bytes != sizeof(Meta) || !has(kWords, 8) || !has(kTexts, 1) ||
      !has(kInputs, 1))
    return why = "corrupt (a section missing)", false;
  std::memcpy(&m.meta, m.sections[kMeta].data, sizeof m.meta);
  std::uint64_t words = 0;
  m.word_at = m.Array<std::uint64_t>(kWords, words);
  m.texts = m.sections[kTexts].data;
  m.text_bytes = m.sections[kTexts].bytes;
  if (words != m.meta.words || words > kNone || m.meta.start_word >= words || m.meta.end_word >= words)
    return why = "corrupt (its words)", false;
  if (!CheckOrderSections(m, why)) {
    if (why.empty()) why = "corrupt";
    return false;
  }
  ReadAhead(m, kWords, kFrequentWordBytes);
  ReadAhead(m, kTexts, kFrequentWordBytes);
  return true;
}

}  // namespace

namespace model_file {

std::uint64_t Hash64(const unsigned char* p, std::size_t n, std::uint64_t seed) {
  std::uint64_t a = seed + kP1 + kP2, b = seed + kP2, c = seed, d = seed - kP1;
  std::size_t i = 0;
  for (; i + 32 <= n; i += 32) {
    a = Round(a, Word64(p + i));
    b = Round(b, Word64(p + i + 8));
    c = Round(c, Word64(p + i + 16));
    d = Round(d, Word64(p + i + 24));
  }
  std::uint64_t h = std::rotl(a, 1) + std::rotl(b, 7) + std::rotl(c, 12) + std::rotl(d, 18) + n;
  for (; i + 8 <= n; i += 8) h = Round(h, Word64(p + i));
  if (i < n) {
    std::uint64_t last = 0;
    std::memcpy(&last, p + i, n - i);
    h = Round(h, last);
  }
  return Mix(h);
}

std::uint64_t Checksum(const unsigned char* data, std::size_t n, unsigned threads) {
  const std::size_t chunks = (n + kChunk - 1) / kChunk;
  std::vector<std::uint64_t> sums(chunks);
  ForEachPiece(chunks > 1 ? threads : 1, chunks, [&](unsigned, std::size_t i) {
    const std::size_t from = i * kChunk;
    sums[i] = Hash64(data + from, std::min(kChunk, n - from), i);
  });
  return Hash64(reinterpret_cast<const unsigned char*>(sums.data()), chunks * 8, n);
}

}  // namespace model_file

MappedModel::~MappedModel() {
  if (base != nullptr) munmap(const_cast<unsigned char*>(base), size);
}

std::string_view MappedText(const MappedModel& m, WordId w) {
  if (w >= m.meta.words) throw ModelDamaged{"a word past the words"};
  const std::uint64_t at = m.word_at[w];
  if (at == kNoText) return kEndText;
  if (at >= m.text_bytes) throw ModelDamaged{"a text past the texts"};
  const auto first = m.texts[at];
  std::uint64_t from = at + 1, size = first;
  if (first >= Arena::kLongText) {
    if (!Inside(from, 8, m.text_bytes)) throw ModelDamaged{"a text past the texts"};
    std::memcpy(&size, m.texts + from, 8);
    from += 8;
  }
  if (!Inside(from, size, m.text_bytes)) throw ModelDamaged{"a text past the texts"};
  return std::string_view(reinterpret_cast<const char*>(m.texts + from), size);
}

PagedStore PagedStoreOf(const MappedModel& m, std::uint32_t store, std::uint32_t firsts) {
  return PagedStore{m.sections[store].data, m.sections[store].bytes / 8, m.sections[firsts].data};
}

void PagedStore::AskFor(std::uint64_t lo, std::uint64_t hi) const {
  static const std::uintptr_t page = PageBytes();
  if ((hi - lo) * 8 > kAskMost) return;
  const auto from = reinterpret_cast<std::uintptr_t>(entries + lo * 8) / page * page;
  const auto to = reinterpret_cast<std::uintptr_t>(entries + hi * 8);
  if (to > from) madvise(reinterpret_cast<void*>(from), to - from, MADV_WILLNEED);
}

bool CheckPagedStore(MappedModel& m, std::uint32_t store, std::uint32_t firsts, std::string& why) {
  if (!m.Has(store, 8) || !m.Has(firsts, 8)) return why = "corrupt (a section missing)", false;
  const std::uint64_t pages = (m.sections[store].bytes / 8 + kPageEntries - 1) / kPageEntries;
  if (m.sections[firsts].bytes / 8 != pages) return why = "corrupt (its pages' first entries)", false;
  ReadAhead(m, firsts);
  return true;
}

void ReadAhead(MappedModel& m, std::uint32_t id, std::uint64_t most) {
  const MappedModel::Span& s = m.sections[id];
  if (m.size <= kWarmModelBytes || !s.present || s.bytes == 0) return;  // read in whole when mapped
  m.ahead.emplace_back(id, most);
}

void ReadNow(const MappedModel& m, std::uint32_t id) {
  const MappedModel::Span& s = m.sections[id];
  if (m.size <= kWarmModelBytes || !s.present || s.bytes == 0) return;  // read in whole when mapped
  static const std::uintptr_t page = PageBytes();
  const auto from = reinterpret_cast<std::uintptr_t>(s.data) / page * page;
  madvise(reinterpret_cast<void*>(from), reinterpret_cast<std::uintptr_t>(s.data) + s.bytes - from, MADV_WILLNEED);
}

void AskForPage(const void* p) {
  static const std::uintptr_t page = PageBytes();
  madvise(reinterpret_cast<void*>(reinterpret_cast<std::uintptr_t>(p) / page * page), page, MADV_WILLNEED);
}

bool MappedDealt(const MappedModel& m, std::uint32_t id, std::uint64_t buckets, DealtBuckets& dealt,
                 std::string& why) {
  const MappedModel::Span& s = m.sections[id];
  if (!s.present || s.bytes != sizeof(Dealt) || s.element != sizeof(Dealt)) return why = "corrupt (no dealing)", false;
  Dealt d;
  std::memcpy(&d, s.data, sizeof d);
  if (d.width < 1 || d.width > 64 || d.bits > d.width || d.bits > 40 || (std::uint64_t{1} << d.bits) > buckets)
    return why = "corrupt (its dealing)", false;
  dealt = DealtBuckets{d.key, d.bits, d.width};
  return true;
}

void ModelWriter::Begin(std::uint32_t id, std::uint32_t element) {
  at_ = (at_ + kAlign - 1) / kAlign * kAlign;
  table_.push_back(SectionEntry{id, element, at_, 0, 0});
}

void ModelWriter::Write(const void* data, std::size_t n) {
  if (n == 0) return;
  const unsigned char* p = static_cast<const unsigned char*>(data);
  table_.back().bytes += n;
  if (n >= kBorrow) {
    pieces_.push_back(Piece{at_, p, n});
    at_ += n;
    return;
  }
  if (n > copy_room_) {
    copies_.push_back(std::make_unique_for_overwrite<unsigned char[]>(kChunk));
    copy_room_ = kChunk;
  }
  unsigned char* to = copies_.back().get() + (kChunk - copy_room_);
  std::memcpy(to, p, n);
  copy_room_ -= n;
  // A copy that goes on from the last piece, in the file and in its block,
  // grows it.
  Piece* last = pieces_.empty() ? nullptr : &pieces_.back();
  if (last != nullptr && last->at + last->bytes == at_ && last->data + last->bytes == to) last->bytes += n;
  else pieces_.push_back(Piece{at_, to, n});
  at_ += n;
}

std::uint64_t ModelWriter::Extend(std::uint64_t bytes) {
  const std::uint64_t at = at_;
  if (bytes == 0) return at;
  table_.back().bytes += bytes;
  pieces_.push_back(Piece{at_, nullptr, static_cast<std::size_t>(bytes)});
  at_ += bytes;
  return at;
}

void ModelWriter::WriteFrom(int fd, std::uint64_t at, std::uint64_t n) {
  if (n == 0) return;
  table_.back().bytes += n;
  pieces_.push_back(Piece{at_, nullptr, static_cast<std::size_t>(n), fd, at});
  at_ += n;
}

void ModelWriter::WriteAt(const void* data, std::size_t n, std::uint64_t at) {
  if (n > 0 && error_.load() == 0 && !WriteAll(fd_, static_cast<const char*>(data), n, static_cast<off_t>(at)))
    error_.store(errno);
}

namespace {

// Reads back n bytes at `at` of a file being written: false, with errno
// (EIO where the file comes short).
bool ReadBack(int fd, unsigned char* to, std::size_t n, std::uint64_t at) {
  while (n > 0) {
    const ssize_t got = PreadRetry(fd, to, n, static_cast<off_t>(at));
    if (got <= 0) return errno = got == 0 ? EIO : errno, false;
    to += got;
    at += static_cast<std::uint64_t>(got);
    n -= static_cast<std::size_t>(got);
  }
  return true;
}

// Whether the model file's page at offset is in the page cache: a read of
// one byte that may not wait for the disk. The kernel's own answer
// (mincore) is given to the file's owner and to users who may write it
// alone: to anyone else it reports every page cached, so that a model
// shared read-only would be read neither ahead nor asked for. The file's
// descriptor reads at random (MapModelFile), so a page found missing is
// read in alone. Where such a read is not offered, mincore decides.
bool PageCached(const MappedModel& m, int fd, std::uint64_t offset) {
  unsigned char byte = 0;
  iovec one{&byte, 1};
  if (preadv2(fd, &one, 1, static_cast<off_t>(offset), RWF_NOWAIT) == 1) return true;
  if (errno == EAGAIN) return false;
  static const std::uint64_t page = PageBytes();
  unsigned char cached = 0;
  return mincore(const_cast<unsigned char*>(m.base) + offset / page * page, 1, &cached) == 0 && (cached & 1) != 0;
}

// Whether most of a sample of section id's pages are not in the page cache.
bool MostlyNotCached(const MappedModel& m, int fd, std::uint32_t id) {
  static constexpr std::uint64_t kSample = 64;
  const std::uint64_t page = PageBytes();
  const MappedModel::Span& s = m.sections[id];
  if (!s.present || s.bytes == 0) return false;
  const auto offset = static_cast<std::uint64_t>(s.data - m.base);
  const std::uint64_t at = offset / page * page;
  const std::uint64_t pages = (offset + s.bytes - at + page - 1) / page;
  std::uint64_t missing = 0;
  for (std::uint64_t k = 0; k < kSample; ++k)
    if (!PageCached(m, fd, at + pages * k / kSample * page)) ++missing;
  return missing * 2 > kSample;
}

// Reads the sections ReadAhead asked for into the page cache, in order, on
// a thread of its own, while the walk goes on: a request to read ahead is
// cut to the device's read-ahead window (a few MiB at most), so one for a
// whole section reads its first MiBs only; asked for a piece at a time,
// each within the window, the sections come in whole, in sequential reads
// beside the walk's. Only the pieces not cached already are asked for, and
// with none the thread is not started: a second thread costs a warm run
// more than all its reads (a 100 MB corpus's model drew its text in 1.08
// times the time with an idle one), where the check costs a call a piece.
// The thread holds a file descriptor of its own and touches no memory of the
// run's; it ends when all is asked for, or with the process.
void StartReadingAhead(const MappedModel& m, int fd) {
  static constexpr std::uint64_t kPiece = std::uint64_t{512} << 10;
  const std::uint64_t page = PageBytes();
  std::vector<std::pair<std::uint64_t, std::uint64_t>> pieces;  // (offset, bytes) not cached
  for (const auto& [id, most] : m.ahead) {
    const std::uint64_t at = static_cast<std::uint64_t>(m.sections[id].data - m.base);
    const std::uint64_t bytes = std::min(most, m.sections[id].bytes);
    for (std::uint64_t from = at; from < at + bytes; from += kPiece) {
      // A piece's pages come into the cache together (read ahead, or
      // written) and mostly leave so: its first page speaks for it.
      if (!PageCached(m, fd, from / page * page)) pieces.emplace_back(from, std::min(kPiece, at + bytes - from));
    }
  }
  if (pieces.empty()) return;
  const int own = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (own < 0) return;  // left to the walk's faults
  try {
    std::thread([own, pieces = std::move(pieces)] {
      for (const auto& [at, bytes] : pieces)
        posix_fadvise(own, static_cast<off_t>(at), static_cast<off_t>(bytes), POSIX_FADV_WILLNEED);
      CloseFd(own);
    }).detach();
  } catch (const std::system_error&) {
    CloseFd(own);
  }
}

}  // namespace

bool ModelWriter::Finish(unsigned threads) {
  if (error_.load() != 0) return errno = error_.load(), false;
  // Every section's chunks, in file order: (section, its first chunk).
  std::vector<std::size_t> first_chunk(table_.size() + 1, 0);
  for (std::size_t s = 0; s < table_.size(); ++s)
    first_chunk[s + 1] = first_chunk[s] + static_cast<std::size_t>((table_[s].bytes + kChunk - 1) / kChunk);
  const std::size_t chunks = first_chunk.back();
  std::vector<std::uint64_t> sums(chunks);
  const unsigned workers = chunks > 1 ? threads : 1;
  std::vector<std::vector<unsigned char>> buffers(workers);
  std::atomic<int> error{0};
  ForEachPiece(workers, chunks, [&](unsigned worker, std::size_t c) {
    if (error.load(std::memory_order_relaxed) != 0) return;
    const std::size_t s = static_cast<std::size_t>(
        std::upper_bound(first_chunk.begin(), first_chunk.end(), c) - first_chunk.begin() - 1);
    const std::size_t i = c - first_chunk[s];
    const std::uint64_t from = table_[s].offset + std::uint64_t{i} * kChunk;
    const std::size_t size = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, table_[s].bytes - i * kChunk));
    // The pieces that hold [from, from + size): one, borrowed or copied, is
    // written and hashed where it lies; more, or one in another file, are
    // gathered first. Bytes the caller wrote itself (Extend) are read back,
    // to be hashed.
    auto piece = std::upper_bound(pieces_.begin(), pieces_.end(), from,
                                  [](std::uint64_t at, const Piece& p) { return at < p.at; }) - 1;
    const bool alone = from + size <= piece->at + piece->bytes && piece->from < 0;
    const bool written = alone && piece->data == nullptr;
    const unsigned char* bytes = written || !alone ? nullptr : piece->data + (from - piece->at);
    if (!alone || written) {
      std::vector<unsigned char>& buffer = buffers[worker];
      if (buffer.size() < size) buffer.resize(size);  // a small model's chunks are small
      for (std::size_t got = 0; got < size; ++piece) {
        const std::size_t skip = static_cast<std::size_t>(from + got - piece->at);
        const std::size_t n = std::min(piece->bytes - skip, size - got);
        if (piece->data != nullptr) {
          std::memcpy(buffer.data() + got, piece->data + skip, n);
        } else if (piece->from >= 0 ? !ReadBack(piece->from, buffer.data() + got, n, piece->from_at + skip)
                                    : !ReadBack(fd_, buffer.data() + got, n, from + got)) {
          error.store(errno == 0 ? EIO : errno);
          return;
        }
        got += n;
      }
      bytes = buffer.data();
    }
    sums[c] = Hash64(bytes, size, i);
    if (written) return;
    if (!WriteAll(fd_, reinterpret_cast<const char*>(bytes), size, static_cast<off_t>(from))) {
      error.store(errno);
      return;
    }
    // Its writeback started now, beside the writes still to come; a file
    // system that cannot leaves it all to the sync.
    sync_file_range(fd_, static_cast<off_t>(from), static_cast<off_t>(size), SYNC_FILE_RANGE_WRITE);
  });
  if (error.load() != 0) return errno = error.load(), false;
  for (std::size_t s = 0; s < table_.size(); ++s) {
    const std::size_t n = first_chunk[s + 1] - first_chunk[s];
    table_[s].checksum = Hash64(reinterpret_cast<const unsigned char*>(sums.data() + first_chunk[s]), n * 8,
                                table_[s].bytes);
  }
  return true;
}

void AddOrderSections(const Model& model, ModelWriter& out, unsigned threads) {
  const std::size_t buckets = OrderBuckets(model);
  std::vector<unsigned char> index;
  std::vector<std::span<const Successor>> stores(buckets);
  std::uint64_t at = 0;
  for (std::size_t b = 0; b < buckets; ++b) {
    AddBucketEntry(model, b, at, index);
    stores[b] = BucketStore(model, b);
    at += stores[b].size();
  }
  unsigned char* kept = out.Room(index.size());
  if (!index.empty()) std::memcpy(kept, index.data(), index.size());
  const std::size_t head_bytes = BucketHeadBytes(model, 0, buckets);
  unsigned char* heads = out.Room(head_bytes);
  AddBucketHeads(model, 0, buckets, heads, threads);
  AddOrderIndex(model, {kept, index.size()}, model_file::SectionBytes{{heads, head_bytes}}, out);
  out.WriteStore(model_file::kOrderStore, model_file::kOrderFirsts, stores);
}

void AddBucketStores(const Model& model, std::size_t from, std::size_t to, ModelFileOut& file, unsigned threads) {
  ModelWriter& out = *file.writer;
  std::vector<unsigned char>& index = file.index;
  std::uint64_t& at = file.at;
  std::uint64_t bytes = 0;
  for (std::size_t b = from; b < to; ++b) {
    AddBucketEntry(model, b, at, index);
    const std::span<const Successor> store = BucketStore(model, b);
    model_file::AddPageFirsts(reinterpret_cast<const unsigned char*>(store.data()), store.size(), at, file.firsts);
    at += store.size();
    bytes += store.size() * sizeof(Successor);
  }
  if (const std::size_t head_bytes = BucketHeadBytes(model, from, to); head_bytes > 0) {
    if (file.heads_fd < 0 && (file.heads_fd = OpenScratchFile(file.scratch_folder)) < 0)
      ScratchFailed(file.scratch_folder, errno);
    file.batch_heads.resize(head_bytes);
    AddBucketHeads(model, from, to, file.batch_heads.data(), threads);
    if (!WriteAll(file.heads_fd, reinterpret_cast<const char*>(file.batch_heads.data()), head_bytes,
                  static_cast<off_t>(file.heads_bytes)))
      ScratchFailed(file.scratch_folder, errno);
    file.heads_bytes += head_bytes;
  }
  WriteGathered(
      threads, to - from, [&](std::size_t i) { return std::as_bytes(BucketStore(model, from + i)); },
      out.Extend(bytes), [&](const void* data, std::size_t n, std::uint64_t at) { out.WriteAt(data, n, at); });
}

MapResult MapModelFile(int fd, const char* path, bool verify, unsigned threads,
                       std::shared_ptr<const MappedModel>& out, std::string& why) {
  struct stat st{};
  char head[sizeof(Header)] = {};
  if (FstatRetry(fd, &st) != 0) return why = std::string("cannot be read: ") + std::strerror(errno), MapResult::kDamaged;
  if (!S_ISREG(st.st_mode)) return MapResult::kNotOurs;
  ssize_t got = 0;
  for (ssize_t n; static_cast<std::size_t>(got) < sizeof head; got += n)
    if ((n = PreadRetry(fd, head + got, sizeof head - static_cast<std::size_t>(got), got)) <= 0) {
      if (n < 0) return why = std::string("cannot be read: ") + std::strerror(errno), MapResult::kDamaged;
      break;
    }
  if (!IsPrefixOfMagic(head, std::min<std::size_t>(static_cast<std::size_t>(got), sizeof kMagic)))
    return MapResult::kNotOurs;
  if (static_cast<std::size_t>(got) < sizeof(Header) || static_cast<std::uint64_t>(st.st_size) < kAlign)
    return why = "cut short", MapResult::kDamaged;
  auto mapped = std::make_shared<MappedModel>();
  mapped->path = path;
  mapped->size = static_cast<std::size_t>(st.st_size);
  mapped->dev = st.st_dev;
  mapped->ino = st.st_ino;
  const bool small = mapped->size <= kWarmModelBytes;
  CatchBusErrors(path);
  void* base = mmap(nullptr, mapped->size, PROT_READ, MAP_PRIVATE | (small ? MAP_POPULATE : 0), fd, 0);
  if (base == MAP_FAILED) return why = std::string("cannot be mapped: ") + std::strerror(errno), MapResult::kDamaged;
  mapped->base = static_cast<const unsigned char*>(base);
  // A walk reads a few entries of each list it meets, anywhere in the file:
  // reading ahead of them would only fill the page cache. A small file is
  // read in whole at once, and checked whole.
  if (!small) {
    madvise(base, mapped->size, MADV_RANDOM);
    posix_fadvise(fd, 0, 0, POSIX_FADV_RANDOM);
  }
  if (!CheckMapped(*mapped, small || verify, threads, why)) return MapResult::kDamaged;
  StartReadingAhead(*mapped, fd);
  if (!small) mapped->cold_store = MostlyNotCached(*mapped, fd, kOrderStore);
  out = std::move(mapped);
  return MapResult::kMapped;
}

bool OpenKeptModel(const char* first, const char* outpath, bool list_mode, unsigned threads, KeptModel& kept) {
  const char* path = std::getenv("GABBLOR_MODEL");
  if (path == nullptr || *path == '\0') return true;
  if constexpr (std::endian::native != std::endian::little) {
    ReportErrorf("%s: %s: model files are little-endian and this machine is not: none is kept\n", kProgramName,
                 path);
    return true;
  }
  struct timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  kept.start_ns = Ns(now);
  if (SamePath(path, outpath)) {
    ReportErrorf("%s: the model file \"%s\" is the output file \"%s\": nothing is written\n", kProgramName, path,
                 outpath);
    return false;
  }
  if (SamePath(path, first)) {
    ReportErrorf("%s: the model file \"%s\" is the %s file \"%s\": nothing is written\n", kProgramName, path,
                 list_mode ? "list" : "input", first);
    return false;
  }
  kept.path = path;
  kept.write = true;
  // Not blocking: a FIFO there is no model, and must not hold the run.
  const int fd = OpenRetry(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return true;  // missing, or not to be read: written anew (a failure then is reported)
  const char* verify = std::getenv("GABBLOR_MODEL_VERIFY");
  std::shared_ptr<const MappedModel> mapped;
  std::string why;
  const MapResult result =
      MapModelFile(fd, path, verify != nullptr && std::strcmp(verify, "1") == 0, threads, mapped, why);
  CloseFd(fd);
  if (result == MapResult::kNotOurs) {
    ReportErrorf("%s: %s: not a model file: left as it is\n", kProgramName, path);
    return false;
  }
  if (result == MapResult::kDamaged) {
    ReportRebuild(path, why);
    return true;
  }
  LoadRecord rec;
  const MappedModel::Span& inputs = mapped->sections[kInputs];
  if (!ParseRecord(std::string_view(reinterpret_cast<const char*>(inputs.data), inputs.bytes), rec)) {
    ReportRebuild(path, "corrupt (its inputs)");
    return true;
  }
  if (!Fresh(rec, first, list_mode)) return true;  // stale: built again, silently
  kept.fresh = true;
  kept.write = false;
  kept.mapped = std::move(mapped);
  return true;
}

Model MappedModelOf(std::shared_ptr<const MappedModel> mapped) {
  Model model;
  model.words.start_word = mapped->meta.start_word;
  model.words.end_word = mapped->meta.end_word;
  model.words.has_line_feed = mapped->meta.has_line_feed != 0;
  model.mapped = std::move(mapped);
  return model;
}

void ReplayLoad(const KeptModel& kept, unsigned& files_read, std::vector<InputId>& inputs) {
  const MappedModel::Span& s = kept.mapped->sections[kInputs];
  LoadRecord rec;
  ParseRecord(std::string_view(reinterpret_cast<const char*>(s.data), s.bytes), rec);
  files_read = 0;
  inputs.clear();
  if (rec.list_mode) {
    InputId list{static_cast<dev_t>(rec.list_dev), static_cast<ino_t>(rec.list_ino), std::string(rec.first), true};
    inputs.push_back(list);
  }
  const std::vector<std::string> names = Names(rec.list_mode, rec.first, rec.list_bytes);
  for (std::size_t i = 0; i < names.size() && i < rec.files.size(); ++i) {
    const FileRecord& f = rec.files[i];
    if (f.opened == 0) {
      errno = f.error;
      ReportError(names[i].c_str());
      inputs.push_back({0, 0, names[i], false, f.error});
      continue;
    }
    inputs.push_back({static_cast<dev_t>(f.dev), static_cast<ino_t>(f.ino), names[i], false});
    if (f.nul_seen != 0) ReportErrorf("%s: warning: NUL bytes ignored\n", names[i].c_str());
    ++files_read;
  }
}

bool KeptModelIsAnInput(const KeptModel& kept, const std::vector<InputId>& inputs) {
  struct stat st{};
  if (kept.path == nullptr || StatRetry(kept.path, &st) != 0) return false;
  const InputId* input = FindInputId(inputs, st.st_dev, st.st_ino);
  if (input == nullptr) return false;
  ReportErrorf("%s: the model file \"%s\" is the %s file \"%s\": nothing is written\n", kProgramName, kept.path,
               input->list ? "list" : "input", input->name.c_str());
  return true;
}

void RecordLoad(KeptModel& kept, const char* first, bool list_mode, const std::vector<InputId>& inputs,
                const Corpus* corpus) {
  if (!kept.write) return;
  std::string& out = kept.record;
  out.clear();
  PutU64(out, list_mode ? 1 : 0);
  PutU64(out, std::strlen(first));
  Put(out, first, std::strlen(first));
  std::string list_bytes;
  std::size_t i = 0;
  if (list_mode && !inputs.empty() && inputs[0].list) {
    // The list's bytes as the load read them: read again, they are kept
    // only if its identity and times are unchanged since.
    const InputId& list = inputs[0];
    const int fd = OpenRetry(first, O_RDONLY | O_CLOEXEC);
    struct stat st{};
    bool same = fd >= 0 && FstatRetry(fd, &st) == 0 && st.st_dev == list.dev && st.st_ino == list.ino &&
                Ns(st.st_mtim) == Ns(list.st.st_mtim) && Ns(st.st_ctim) == Ns(list.st.st_ctim);
    char buffer[1 << 16];
    ssize_t got = 0;
    while (same && (got = ReadRetry(fd, buffer, sizeof buffer)) > 0)
      list_bytes.append(buffer, static_cast<std::size_t>(got));
    if (fd >= 0) CloseFd(fd);
    if (!same || got < 0) list_bytes = std::string("\0changed", 8);  // never matches a name list read again
    i = 1;
  }
  PutU64(out, list_bytes.size());
  Put(out, list_bytes.data(), list_bytes.size());
  PutU64(out, list_mode && !inputs.empty() ? static_cast<std::uint64_t>(inputs[0].dev) : 0);
  PutU64(out, list_mode && !inputs.empty() ? static_cast<std::uint64_t>(inputs[0].ino) : 0);
  PutU64(out, inputs.size() - i);
  for (; i < inputs.size(); ++i) {
    const InputId& id = inputs[i];
    FileRecord f{};
    f.opened = id.error == 0 ? 1 : 0;
    f.error = id.error;
    if (f.opened != 0) {
      f.nul_seen = id.nul_seen ? 1 : 0;
      f.dev = id.st.st_dev;
      f.ino = id.st.st_ino;
      f.size = id.st.st_size;
      f.mtime_ns = Ns(id.st.st_mtim);
      f.ctime_ns = Ns(id.st.st_ctim);
      f.mode = id.st.st_mode;
      if (f.mtime_ns >= kept.start_ns - kRacyNs || f.ctime_ns >= kept.start_ns - kRacyNs) {
        f.hashed = 1;
        if (corpus != nullptr)
          f.hash = BodyHash(corpus->bytes.data() + id.begin, id.end - id.begin);
        else
          f.size = -1;  // no file has this size: never fresh
      }
    }
    Put(out, &f, sizeof f);
  }
}

namespace {

// The temporary twin of path in its folder, made unnamed where the file
// system can (O_TMPFILE), else under a name of its own; fd -1 on failure.
struct TempFile {
  int fd = -1;
  bool unnamed = false;
  std::string name;  // the named one's, or where the unnamed one is linked
  std::string folder;  // where it lies, for the sync of the rename
};

// The named twin on disk, kept where a signal handler may read it: a run
// that ends early removes it (RemoveNamedTwin, OnEndingSignal). A twin is
// made and named under twin_lock, which an ending run takes and keeps, so
// that no other thread makes one between its removal and the end.
char named_twin[PATH_MAX + 32];
volatile std::sig_atomic_t twin_named = 0;
std::recursive_mutex twin_lock;

void OnEndingSignal(int sig) {
  if (twin_named) unlink(named_twin);
  raise(sig);  // the default action, restored by SA_RESETHAND, ends the run
}

// From here on a run that ends early removes the twin `name`; called
// under twin_lock. Allocates nothing.
void NameTwin(const std::string& name) {
  if (name.size() >= sizeof named_twin) return;
  static bool handled = false;
  if (!handled) {
    handled = true;
    for (const int sig : {SIGTERM, SIGINT, SIGHUP}) {
      struct sigaction old{};
      if (sigaction(sig, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) continue;  // ignored stays ignored
      struct sigaction action{};
      action.sa_handler = OnEndingSignal;
      action.sa_flags = SA_RESETHAND;
      sigemptyset(&action.sa_mask);
      sigaction(sig, &action, nullptr);
    }
  }
  twin_named = 0;
  std::memcpy(named_twin, name.c_str(), name.size() + 1);
  twin_named = 1;
}

// The twin is renamed or removed: nothing is left to remove.
void ForgetTwin() { twin_named = 0; }

// Removes t's named twin, if it has one.
void RemoveTwin(TempFile& t) {
  if (t.name.empty()) return;
  unlink(t.name.c_str());
  ForgetTwin();
  t.name.clear();
}

// The suffix of a twin's name: ".tmp" and 12 hex digits.
constexpr std::size_t kTwinSuffix = 16;

// A name for path's twin, into `name`: with room for it reserved, nothing
// is allocated (the put in place runs after the text is written, where
// running out of memory would end the run with the output file changed).
void TwinName(const char* path, std::string& name) {
  unsigned char r[6];
  std::uint64_t v = 0;
  if (getentropy(r, sizeof r) == 0) std::memcpy(&v, r, sizeof r);
  else v = static_cast<std::uint64_t>(getpid()) ^ static_cast<std::uint64_t>(clock());
  char suffix[32];
  std::snprintf(suffix, sizeof suffix, ".tmp%012llx", static_cast<unsigned long long>(v & 0xFFFFFFFFFFFFull));
  name.assign(path);
  name.append(suffix);
}

std::string FolderOf(const char* path) {
  const std::string p = path;
  const std::size_t slash = p.rfind('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : p.substr(0, slash);
}

TempFile MakeTemp(const char* path) {
  TempFile t;
  t.folder = FolderOf(path);
  t.name.reserve(std::strlen(path) + kTwinSuffix);
  t.fd = OpenRetry(t.folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0644);
  if (t.fd >= 0) {
    t.unnamed = true;
    return t;
  }
  if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return t;
  for (int attempt = 0; attempt < 16; ++attempt) {
    TwinName(path, t.name);
    const std::lock_guard<std::recursive_mutex> hold(twin_lock);
    t.fd = OpenRetry(t.name.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0644);
    if (t.fd >= 0) {
      NameTwin(t.name);
      break;
    }
    if (errno != EEXIST) break;
  }
  return t;
}

// Links an unnamed temporary file under a name of its own in the folder.
bool LinkTemp(TempFile& t, const char* path) {
  char proc[64];
  std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", t.fd);
  for (int attempt = 0; attempt < 16; ++attempt) {
    TwinName(path, t.name);
    const std::lock_guard<std::recursive_mutex> hold(twin_lock);
    if (Retried([&] { return linkat(AT_FDCWD, proc, AT_FDCWD, t.name.c_str(), AT_SYMLINK_FOLLOW); }) == 0) {
      NameTwin(t.name);
      return true;
    }
    if (errno != EEXIST) break;
  }
  t.name.clear();
  return false;
}

// The bytes of w's stored text, its length's bytes included; 0 for the
// end word.
std::size_t StoredBytes(const Word& w) {
  if (w.stored == nullptr) return 0;
  const std::string_view text = Arena::StoredText(w.stored);
  return static_cast<std::size_t>(text.data() + text.size() - w.stored);
}

// Words laid out by one worker at a time.
constexpr std::size_t kWordRun = std::size_t{1} << 16;

// The words' offsets and texts, a run of kWordRun words a worker: where
// each run's texts begin among all the texts (run_at, and run_at[runs]
// the texts' bytes).
struct WordRuns {
  const PodArray<Word>& words;
  std::size_t runs;
  unsigned workers;
  std::vector<std::uint64_t> run_at;
};

// Each run's texts' bytes counted first, so that every run knows where its
// own go.
WordRuns RunsOf(const PodArray<Word>& words, unsigned threads) {
  const std::size_t runs = (words.size() + kWordRun - 1) / kWordRun;
  WordRuns out{words, runs, runs > 1 ? threads : 1, std::vector<std::uint64_t>(runs + 1, 0)};
  ForEachPiece(out.workers, runs, [&](unsigned, std::size_t r) {
    std::uint64_t bytes = 0;
    for (std::size_t w = r * kWordRun, end = std::min(words.size(), w + kWordRun); w < end; ++w)
      bytes += StoredBytes(words[w]);
    out.run_at[r + 1] = bytes;
  });
  for (std::size_t r = 0; r < runs; ++r) out.run_at[r + 1] += out.run_at[r];
  return out;
}

// Run r's offsets into `offsets` (its kWordRun of them), its texts handed
// to text(bytes, n) in order.
template <class Text>
void LayRun(const WordRuns& runs, std::size_t r, std::uint64_t* offsets, Text text) {
  const PodArray<Word>& words = runs.words;
  std::uint64_t at = runs.run_at[r];
  for (std::size_t w = r * kWordRun, end = std::min(words.size(), w + kWordRun); w < end; ++w) {
    if (words[w].stored == nullptr) {
      offsets[w - r * kWordRun] = kNoText;
      continue;
    }
    const std::size_t bytes = StoredBytes(words[w]);
    offsets[w - r * kWordRun] = at;
    text(words[w].stored, bytes);
    at += bytes;
  }
}

// The words' sections laid out whole, for Finish to write.
void LayWordsWhole(ModelWriter& out, const WordRuns& runs) {
  const std::size_t n = runs.words.size();
  auto* const offsets = reinterpret_cast<std::uint64_t*>(out.Room(n * 8));
  unsigned char* const texts = out.Room(runs.run_at[runs.runs]);
  ForEachPiece(runs.workers, runs.runs, [&](unsigned, std::size_t r) {
    unsigned char* to = texts + runs.run_at[r];
    LayRun(runs, r, offsets + r * kWordRun, [&](const char* bytes, std::size_t len) {
      std::memcpy(to, bytes, len);
      to += len;
    });
  });
  out.WriteSection(kWords, offsets, n);
  out.WriteSection(kTexts, texts, runs.run_at[runs.runs]);
}

// The words' sections written at once by the workers, a run at a time
// through a buffer of each worker's own: texts gathered a MiB a write, a
// longer one written where it lies.
void WriteWordsNow(ModelWriter& out, const WordRuns& runs) {
  const std::size_t words = runs.words.size();
  out.Begin(kWords, 8);
  const std::uint64_t offsets_at = out.Extend(words * 8);
  out.End();
  out.Begin(kTexts, 1);
  const std::uint64_t texts_at = out.Extend(runs.run_at[runs.runs]);
  out.End();
  struct Buffer {
    std::vector<std::uint64_t> offsets;
    std::vector<char> texts;
  };
  std::vector<Buffer> buffers(runs.workers);
  ForEachPiece(runs.workers, runs.runs, [&](unsigned worker, std::size_t r) {
    Buffer& buffer = buffers[worker];
    buffer.offsets.resize(kWordRun);
    buffer.texts.clear();
    std::uint64_t at = texts_at + runs.run_at[r];  // of the buffer's first text
    auto flush = [&] {
      out.WriteAt(buffer.texts.data(), buffer.texts.size(), at);
      at += buffer.texts.size();
      buffer.texts.clear();
    };
    LayRun(runs, r, buffer.offsets.data(), [&](const char* bytes, std::size_t n) {
      if (buffer.texts.size() + n > kGatherBytes) flush();
      if (n >= kGatherBytes) {
        out.WriteAt(bytes, n, at);
        at += n;
        return;
      }
      buffer.texts.insert(buffer.texts.end(), bytes, bytes + n);
    });
    flush();
    const std::size_t first = r * kWordRun, n = std::min(words - first, kWordRun);
    out.WriteAt(buffer.offsets.data(), n * 8, offsets_at + first * 8);
  });
}

// The sections both orders have but the inputs' record: the meta, the
// words and their texts. Where `now` (the windowed build, whose words take
// most of its memory), the workers write them at once rather than laying
// them out whole for Finish beside the words they copy (at 1G, 420 MB for
// the diverse 3 GB corpus's 24 million words).
void WriteWordSections(ModelWriter& out, const Model& model, unsigned threads, bool now) {
  Meta meta{};
  meta.start_word = model.words.start_word;
  meta.end_word = model.words.end_word;
  meta.words = model.words.words.size();
  meta.has_line_feed = model.words.has_line_feed ? 1 : 0;
  out.Begin(kMeta, sizeof meta);
  out.Write(&meta, sizeof meta);
  out.End();
  const WordRuns runs = RunsOf(model.words.words, threads);
  if (now)
    WriteWordsNow(out, runs);
  else
    LayWordsWhole(out, runs);
}

// The inputs' record laid out last, every section written, the file's size
// cut to them, then the header written, and the file synced where it is
// kept (`keep`; a scratch file goes with the run): false, with errno, on a
// failure.
bool SealModel(int fd, ModelWriter& out, const std::string& record, unsigned threads, bool keep) {
  out.Begin(kInputs, 1);
  out.Write(record.data(), record.size());
  out.End();
  if (!out.Finish(threads)) return false;
  const std::uint64_t total = out.at();
  if (FtruncateRetry(fd, static_cast<off_t>(total)) != 0) return false;
  const std::vector<SectionEntry>& table = out.table();
  Header h{};
  std::memcpy(h.magic, kMagic, sizeof kMagic);
  h.byte_order = kByteOrder;
  h.format = kFormat;
  std::memcpy(h.program, kProgramName, std::min(std::strlen(kProgramName), sizeof h.program));
  std::memcpy(h.version, GABBLOR_VERSION, std::min(std::strlen(GABBLOR_VERSION), sizeof h.version));
  h.total_bytes = total;
  h.sections = static_cast<std::uint32_t>(table.size());
  h.header_bytes = sizeof(Header);
  std::uint64_t sum = Hash64(reinterpret_cast<const unsigned char*>(&h), sizeof h, 1);
  h.checksum = Hash64(reinterpret_cast<const unsigned char*>(table.data()), table.size() * sizeof(SectionEntry), sum);
  std::string head(reinterpret_cast<const char*>(&h), sizeof h);
  head.append(reinterpret_cast<const char*>(table.data()), table.size() * sizeof(SectionEntry));
  if (!WriteAll(fd, head.data(), head.size(), 0)) return false;
  return !keep || Retried([&] { return fsync(fd); }) == 0;
}

// Every section, then the header, written, not yet synced: false, with
// errno, on a failure.
bool WriteModel(int fd, const std::string& record, const Model& model, unsigned threads) {
  ModelWriter out(fd);
  WriteWordSections(out, model, threads, false);
  AddOrderSections(model, out, threads);
  return SealModel(fd, out, record, threads, false);
}

// The temporary twin t, written, put in place of path (linked first, where
// it has no name); false, with errno.
bool PutInPlace(TempFile& t, const char* path) {
  if (t.unnamed && !LinkTemp(t, path)) return false;
  if (Retried([&] { return rename(t.name.c_str(), path); }) != 0) return false;
  ForgetTwin();
  t.name.clear();
  // The rename made lasting, where the folder can be synced.
  const int dfd = OpenRetry(t.folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    Retried([&] { return fsync(dfd); });
    CloseFd(dfd);
  }
  return true;
}

}  // namespace

namespace {

// The twin t, written whole, synced and put in place of path, or removed;
// closed either way: 0, or the errno of the failure.
int SyncInPlace(TempFile& t, const char* path) {
  const bool ok = Retried([&] { return fsync(t.fd); }) == 0 && PutInPlace(t, path);
  const int err = ok ? 0 : errno == 0 ? EIO : errno;
  RemoveTwin(t);
  CloseFd(t.fd);
  return err;
}

// The twin t, not synced, put in place of path (or removed), on a thread of
// its own, which kept.tail joins: the sync's wait for the disk, the rename
// and the folder's sync need nothing of the model, and overlap the drawing
// and writing of the text. Where no thread can start, done now.
void SyncInPlaceLater(TempFile t, const char* path, KeptModel& kept) {
  // Shared, so that a thread that cannot start leaves the twin here.
  const auto twin = std::make_shared<TempFile>(std::move(t));
  try {
    kept.tail = std::thread([twin, path, &kept] { kept.tail_error = SyncInPlace(*twin, path); });
  } catch (const std::system_error&) {
    kept.tail_error = SyncInPlace(*twin, path);
  }
}

void ReportNotKept(const char* path, int err) {
  ReportErrorf("%s: %s: the model is not kept: %s\n", kProgramName, path, std::strerror(err));
}

}  // namespace

int WriteModelFile(const char* path, const Model& model, const std::string& record, unsigned threads) {
  TempFile t = MakeTemp(path);
  if (t.fd < 0) return errno == 0 ? EIO : errno;
  if (!WriteModel(t.fd, record, model, threads)) {
    const int err = errno == 0 ? EIO : errno;
    RemoveTwin(t);
    CloseFd(t.fd);
    return err;
  }
  return SyncInPlace(t, path);
}

void RemoveNamedTwin() {
  twin_lock.lock();  // kept: the run ends next
  if (twin_named) unlink(named_twin);
  twin_named = 0;
}

ModelFileOut::~ModelFileOut() {
  if (heads_fd >= 0) CloseFd(heads_fd);
  if (!name.empty()) {
    unlink(name.c_str());
    ForgetTwin();
  }
  if (fd >= 0) CloseFd(fd);
}

bool OpenModelFileOut(const char* path, const std::string& scratch_folder, ModelFileOut& out) {
  out.path = path;
  out.scratch_folder = scratch_folder;
  if (path != nullptr) {
    TempFile t = MakeTemp(path);
    out.fd = t.fd;
    out.unnamed = t.unnamed;
    out.name = t.name;
    out.folder = FolderOf(path);
  } else {
    out.fd = OpenScratchFile(scratch_folder);
    out.unnamed = true;
    out.folder = scratch_folder;
  }
  if (out.fd < 0) return false;
  out.writer = std::make_unique<ModelWriter>(out.fd);
  return true;
}

void BeginBucketStores(ModelFileOut& out, const Model& model, unsigned threads) {
  WriteWordSections(*out.writer, model, threads, true);
  out.writer->Begin(kOrderStore, sizeof(Successor));
}

int FinishModelFileOut(ModelFileOut& out, const Model& model, const std::string& record, unsigned threads) {
  ModelWriter& w = *out.writer;
  w.End();
  // The firsts, the index and the heads live in `out` until the writer's Finish.
  w.Begin(kOrderFirsts, 8);
  w.Write(out.firsts.data(), out.firsts.size());
  w.End();
  out.batch_heads = {};
  AddOrderIndex(model, out.index, model_file::SectionBytes{{}, out.heads_fd, out.heads_bytes}, w);
  bool ok = SealModel(out.fd, w, record, threads, out.path != nullptr);
  if (ok && out.path != nullptr) {
    TempFile t{out.fd, out.unnamed, out.name, out.folder};
    ok = PutInPlace(t, out.path);
    out.name = t.name;
  }
  return ok ? 0 : errno == 0 ? EIO : errno;
}

void WriteKeptModel(KeptModel& kept, const Model& model, unsigned threads) {
  if (!kept.write || kept.path == nullptr) return;
  TempFile t = MakeTemp(kept.path);
  if (t.fd < 0) return ReportNotKept(kept.path, errno == 0 ? EIO : errno);
  if (!WriteModel(t.fd, kept.record, model, threads)) {
    const int err = errno == 0 ? EIO : errno;
    RemoveTwin(t);
    CloseFd(t.fd);
    return ReportNotKept(kept.path, err);
  }
  // A run of one thread starts no other.
  if (threads <= 1) {
    if (const int err = SyncInPlace(t, kept.path)) ReportNotKept(kept.path, err);
    return;
  }
  SyncInPlaceLater(std::move(t), kept.path, kept);
}

void FinishKeptModel(KeptModel& kept) {
  if (kept.tail.joinable()) kept.tail.join();
  if (kept.tail_error != 0) ReportNotKept(kept.path, kept.tail_error);
  kept.tail_error = 0;
}

KeptModel::~KeptModel() { FinishKeptModel(*this); }

void ReportDamagedWalk(const KeptModel& kept, const ModelDamaged& damage) {
  ReportErrorf("%s: %s: corrupt (%s): removed, to be built again\n", kProgramName, kept.path, damage.why);
  // Only the file drawn from: another run may have put a whole one there.
  struct stat st{};
  if (StatRetry(kept.path, &st) == 0 && st.st_dev == kept.mapped->dev && st.st_ino == kept.mapped->ino)
    unlink(kept.path);
}
