// A model kept in a file (GABBLOR_MODEL=PATH): written once by a run that
// builds, mapped read-only and drawn from by the runs after it, as long as
// the inputs it records have not changed. The format is in
// docs/model_file.md; the walks read a mapped model through the views of
// first_order/text1.cc and second_order/text2.cc.
//
// A kept model is a cache: a stale one is rebuilt silently, a damaged one
// (cut short, corrupt, another program's or version's) rebuilt with one line
// naming PATH; a file that is not a model at all is refused, untouched.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "common/lists.h"
#include "common/load.h"
#include "common/model.h"

struct Corpus;

namespace model_file {

inline constexpr char kMagic[8] = {'G', 'A', 'B', 'B', 'L', 'O', 'R', 'M'};
inline constexpr std::uint32_t kByteOrder = 0x01020304;
inline constexpr std::uint32_t kFormat = 3;
inline constexpr std::size_t kAlign = 4096;  // every section starts on a page
inline constexpr std::uint32_t kMaxSections = 16;
inline constexpr std::uint64_t kNoText = ~std::uint64_t{0};  // a word offset: the end word, or no word
// The 8-byte entries of a store on one page: its section starts on a page,
// so entry i lies on page i / kPageEntries.
inline constexpr std::uint64_t kPageEntries = kAlign / 8;
// Appends to `firsts` the entries of the n 8-byte entries at data, the
// store's from entry `at` on, that begin a page of the store.
inline void AddPageFirsts(const unsigned char* data, std::uint64_t n, std::uint64_t at,
                          std::vector<unsigned char>& firsts) {
  for (std::uint64_t i = (at + kPageEntries - 1) / kPageEntries * kPageEntries; i < at + n; i += kPageEntries)
    firsts.insert(firsts.end(), data + (i - at) * 8, data + (i - at + 1) * 8);
}

// The sections both orders have, by id; an order's own take ids from
// kOrderSections on.
enum : std::uint32_t { kMeta = 1, kWords = 2, kTexts = 3, kInputs = 4, kOrderSections = 8 };

struct Header {  // at offset 0, 128 bytes
  char magic[8];
  std::uint32_t byte_order;  // kByteOrder, as the writing machine stores it
  std::uint32_t format;      // kFormat
  char program[16];          // "gabblor1" or "gabblor2", NUL-padded
  char version[32];          // the program's version, NUL-padded
  std::uint64_t total_bytes;  // the file's size
  std::uint32_t sections;     // entries in the table after the header
  std::uint32_t header_bytes;  // sizeof(Header)
  std::uint64_t checksum;     // of the header, this field zero, and the table
  std::uint8_t reserved[40];
};
static_assert(sizeof(Header) == 128);

struct SectionEntry {  // the table: `sections` of them after the header
  std::uint32_t id;
  std::uint32_t element;  // bytes of one element: the section's bytes are a whole number of them
  std::uint64_t offset;   // from the file's start, a multiple of kAlign
  std::uint64_t bytes;
  std::uint64_t checksum;  // of the section's bytes
};
static_assert(sizeof(SectionEntry) == 32);

struct Meta {  // section kMeta, one element
  std::uint32_t start_word;
  std::uint32_t end_word;
  std::uint64_t words;  // ids: the elements of kWords
  std::uint32_t has_line_feed;
  std::uint32_t reserved[11];
};
static_assert(sizeof(Meta) == 64);

struct Dealt {  // an order's first words dealt into its buckets (DealtBuckets)
  std::uint64_t key;
  std::uint32_t bits;
  std::uint32_t width;
};
static_assert(sizeof(Dealt) == 16);

// The checksum of n bytes: a 64-bit hash of each MiB, on up to `threads`
// workers, hashed again in order.
std::uint64_t Checksum(const unsigned char* data, std::size_t n, unsigned threads);
// A 64-bit hash of n bytes, from `seed`.
std::uint64_t Hash64(const unsigned char* data, std::size_t n, std::uint64_t seed);

// A section's bytes: in memory, or the first in_file bytes of the file fd.
struct SectionBytes {
  std::span<const unsigned char> memory;
  int fd = -1;
  std::uint64_t in_file = 0;
};

}  // namespace model_file

// A model file, mapped read-only and checked at open. Drawing reads it
// through MappedText and the order's view, which check every id, range and
// pick before use and throw ModelDamaged on one that fails.
struct MappedModel {
  std::string path;
  const unsigned char* base = nullptr;
  std::size_t size = 0;
  dev_t dev = 0;  // which file it is
  ino_t ino = 0;
  struct Span {
    const unsigned char* data = nullptr;
    std::uint64_t bytes = 0;
    std::uint32_t element = 0;
    std::uint64_t checksum = 0;
    bool present = false;
  };
  Span sections[model_file::kMaxSections];
  model_file::Meta meta{};
  const std::uint64_t* word_at = nullptr;  // by WordId: the offset of its stored text in texts, or kNoText
  const unsigned char* texts = nullptr;
  std::uint64_t text_bytes = 0;
  // The sections to read ahead and the bytes of each, in order of need (ReadAhead).
  std::vector<std::pair<std::uint32_t, std::uint64_t>> ahead;
  // Whether the order's store was found mostly not cached at open: a walk
  // then asks for the pages it will read next before it needs them
  // (AskFor).
  bool cold_store = false;

  MappedModel() = default;
  MappedModel(const MappedModel&) = delete;
  MappedModel& operator=(const MappedModel&) = delete;
  ~MappedModel();

  // Section id's elements as T, n of them; the open checked their size.
  template <class T>
  const T* Array(std::uint32_t id, std::uint64_t& n) const {
    n = sections[id].bytes / sizeof(T);
    return reinterpret_cast<const T*>(sections[id].data);
  }
  // Section id is in the file, of elements of `element` bytes.
  bool Has(std::uint32_t id, std::uint32_t element) const {
    return sections[id].present && sections[id].element == element;
  }
};

// What a walk throws on a mapped model that fails a check.
struct ModelDamaged {
  const char* why;
};

// An order's store of 8-byte entries in a mapped model, with the copies
// of the entry that begins each of its pages (a section of its own, read
// ahead at open). A sorted range is searched over the copies first, then
// within the one page they leave: one page read from the disk a search,
// where a binary search of a long range reads one a halving.
struct PagedStore {
  // How many of the n entries from `base` `below` holds for: a binary
  // search with no branch on the entries, which asks for both places the
  // next halving may read while it reads this one.
  template <class E, class Below>
  static std::uint64_t Partition(const E* base, std::uint64_t n, Below below) {
    if (n == 0) return 0;
    const E* at = base;
    while (n > 1) {
      const std::uint64_t half = n / 2;
      __builtin_prefetch(at + half / 2);
      __builtin_prefetch(at + half + half / 2);
      at += half & (std::uint64_t{0} - static_cast<std::uint64_t>(below(at[half - 1])));  // no branch
      n -= half;
    }
    return static_cast<std::uint64_t>(at - base) + (below(*at) ? 1 : 0);
  }

  const unsigned char* entries = nullptr;  // n entries
  std::uint64_t n = 0;
  const unsigned char* firsts = nullptr;  // firsts[k]: a copy of entry k * kPageEntries

  // The first of the entries [lo, hi) that `below` does not hold for, as
  // E (Successor or NWord), or nullptr when it holds for all; the entries
  // must be ordered so (below for some first ones only). It may be a copy
  // among the firsts: read it, do not step from it.
  // REQUIRES: lo <= hi <= n.
  template <class E, class Below>
  const E* PartitionPoint(std::uint64_t lo, std::uint64_t hi, Below below) const {
    static_assert(sizeof(E) == 8);
    const E* all = reinterpret_cast<const E*>(entries);
    const E* copies = reinterpret_cast<const E*>(firsts);
    if (OnePage(lo, hi)) {
      const std::uint64_t found = lo + Partition(all + lo, hi - lo, below);
      return found != hi ? all + found : nullptr;
    }
    // The pages that begin inside the range, and the first of them whose
    // first entry `below` does not hold for: the point is at or before it,
    // and past the page before.
    const std::uint64_t k0 = (lo + model_file::kPageEntries - 1) / model_file::kPageEntries;
    const std::uint64_t k1 = (hi + model_file::kPageEntries - 1) / model_file::kPageEntries;
    const std::uint64_t k = k0 + Partition(copies + k0, k1 - k0, below);
    const std::uint64_t from = k == k0 ? lo : (k - 1) * model_file::kPageEntries;
    const std::uint64_t to = k == k1 ? hi : k * model_file::kPageEntries;
    const std::uint64_t found = from + Partition(all + from, to - from, below);
    if (found != to) return all + found;
    return k == k1 ? nullptr : copies + k;
  }

  // As PickByCount over the list of entries [lo, hi), which it is on one
  // page: a short list's walk is quicker than any search.
  WordId Pick(std::uint64_t lo, std::uint64_t hi, std::uint32_t r) const {
    if (OnePage(lo, hi))
      return PickByCount(reinterpret_cast<const Successor*>(entries) + lo, static_cast<std::uint32_t>(hi - lo), r);
    const Successor* s = PartitionPoint<Successor>(lo, hi, [r](const Successor& e) { return e.total <= r; });
    return s != nullptr ? s->word : kNone;
  }

  // Asks for the pages of the entries [lo, hi) to be read in, without
  // waiting for them, where they span no more than kAskMost bytes (of 4,
  // 16, 32 and 64 KiB, 16 drew a cold text at 3 GB the quickest: larger
  // spans spend the disk on pages the walk seldom reads).
  // REQUIRES: lo <= hi <= n.
  static constexpr std::uint64_t kAskMost = 16384;
  void AskFor(std::uint64_t lo, std::uint64_t hi) const;

  // Whether the entries [lo, hi) lie on one page, or none.
  static bool OnePage(std::uint64_t lo, std::uint64_t hi) {
    return lo == hi || lo / model_file::kPageEntries == (hi - 1) / model_file::kPageEntries;
  }
};

// Section `store` of a mapped model, with its pages' first entries in
// section `firsts`, as the open checked them (CheckPagedStore).
PagedStore PagedStoreOf(const MappedModel& m, std::uint32_t store, std::uint32_t firsts);
// Whether both sections are there, of 8-byte entries, a first entry for
// each page of the store (false, with why); the firsts are asked for.
bool CheckPagedStore(MappedModel& m, std::uint32_t store, std::uint32_t firsts, std::string& why);

// Of a section by word id, the bytes read ahead: ids are handed out as the
// interning workers first meet words (a block of ids each at a time), so
// the frequent words, which a walk meets at almost every step, mostly take
// the first ones, and the rare ones past them are read more cheaply by the
// walk's faults than all at once (at 3 GB, 64 MiB of each such section
// left some 800 more faults a text than all of it, in less time).
inline constexpr std::uint64_t kFrequentWordBytes = std::uint64_t{64} << 20;
// Asks for section id of a checked mapped model, or its first `most` bytes,
// to be read in, in the background (a thread the open starts once every
// check has passed, which asks for it a piece at a time), unless the
// mapping read the whole file. For the sections a walk reads at every word
// drawn, a few bytes here and there but small beside the lists: sequential
// reads of them, all at once, cost less than the page faults, one waiting
// for the other, that they spare the walk. The open asks in the order of
// need: the pages' first entries, the order's entries by word (and
// gabblor2's list heads), the words' offsets, their texts.
void ReadAhead(MappedModel& m, std::uint32_t id, std::uint64_t most = ~std::uint64_t{0});

// Asks for section id of a checked mapped model to be read in at once, in
// one request: for a small section the open reads whole (a bucket's shape
// each), which it then waits for once rather than once a page.
void ReadNow(const MappedModel& m, std::uint32_t id);

// Asks for the page that holds the byte at p, in a mapped model, to be
// read in, without waiting for it.
void AskForPage(const void* p);

// The text of word w in a mapped model, kEndText for the end word or an id
// that names no word; throws ModelDamaged on an id or text out of range.
std::string_view MappedText(const MappedModel& m, WordId w);

// The dealing of a mapped model's first words into `buckets` buckets, from
// section id: false, with why, when it could name a bucket past them.
bool MappedDealt(const MappedModel& m, std::uint32_t id, std::uint64_t buckets, DealtBuckets& dealt,
                 std::string& why);

// What each order adds to the file, and checks at open (first_order/,
// second_order/). The finished heap model's sections, all at once
// (AddOrderSections); or for a build that writes its buckets a batch at a
// time (common/windows.h), the parts of them: the buckets and each one's
// store (OrderBuckets, BucketStore), each bucket's entry of the index
// (AddBucketEntry: its place in the store from `at`), the bytes a bucket
// adds beside its entry (BucketHeadBytes, AddBucketHeads: gabblor2's list
// heads, filled on up to `threads` workers), the sections but the store and
// its page firsts, from such an index and heads (AddOrderIndex), and the
// batch's stores let go once written (ForgetBucketStores). And whether a
// mapped model's own sections are whole (false, with why).
class ModelWriter;
struct ModelFileOut;
namespace model_file {
inline constexpr std::uint32_t kOrderStore = kOrderSections + 3;
inline constexpr std::uint32_t kOrderFirsts = kOrderSections + 4;
}  // namespace model_file
void AddOrderSections(const Model& model, ModelWriter& out, unsigned threads);
std::size_t OrderBuckets(const Model& model);
std::span<const Successor> BucketStore(const Model& model, std::size_t b);
void AddBucketEntry(const Model& model, std::size_t b, std::uint64_t at, std::vector<unsigned char>& index);
std::size_t BucketHeadBytes(const Model& model, std::size_t from, std::size_t to);
void AddBucketHeads(const Model& model, std::size_t from, std::size_t to, unsigned char* out, unsigned threads);
void AddOrderIndex(const Model& model, std::span<const unsigned char> index, const model_file::SectionBytes& heads,
                   ModelWriter& out);
void ForgetBucketStores(Model& model, std::size_t from, std::size_t to);
// The stores of buckets [from, to) written into file's store section now,
// by `threads` workers, their index entries and page firsts kept in file.
void AddBucketStores(const Model& model, std::size_t from, std::size_t to, ModelFileOut& file, unsigned threads);
bool CheckOrderSections(MappedModel& m, std::string& why);

// Lays sections out in a file, each on a page of its own, and writes them
// all at Finish by offset (pwrite). Their bytes are cut into MiB chunks,
// which workers take in turn: each writes a chunk and takes its checksum
// while it is in cache, then starts its writeback, so that the sync after
// waits for less. A piece of kBorrow bytes or more is borrowed: it must stay
// alive and unchanged until Finish (the finished model's arrays do); a
// smaller one is copied.
class ModelWriter {
 public:
  static constexpr std::size_t kBorrow = 4096;
  explicit ModelWriter(int fd) : fd_(fd) {}
  // Starts section id, of elements of `element` bytes.
  void Begin(std::uint32_t id, std::uint32_t element);
  void Write(const void* data, std::size_t n);
  void End() {}
  // Section id whole: n elements of T at data.
  template <class T>
  void WriteSection(std::uint32_t id, const T* data, std::size_t n) {
    Begin(id, sizeof(T));
    Write(data, n * sizeof(T));
    End();
  }
  // Section `store`: the 8-byte entries of each of `parts` (span_of(part)
  // has their data() and size()) one after the other; then section
  // `firsts`: a copy of the entry that begins each page of it (PagedStore).
  template <class Parts, class SpanOf = std::identity>
  void WriteStore(std::uint32_t store, std::uint32_t firsts, const Parts& parts, SpanOf span_of = {}) {
    std::uint64_t entries = 0;
    for (const auto& each : parts) entries += span_of(each).size();
    const std::size_t pages = static_cast<std::size_t>((entries + model_file::kPageEntries - 1) / model_file::kPageEntries);
    std::vector<unsigned char> copies;
    copies.reserve(pages * 8);
    std::uint64_t at = 0;
    Begin(store, 8);
    for (const auto& each : parts) {
      const auto& part = span_of(each);
      static_assert(sizeof *part.data() == 8);
      const auto* data = reinterpret_cast<const unsigned char*>(part.data());
      model_file::AddPageFirsts(data, part.size(), at, copies);
      Write(data, part.size() * 8);
      at += part.size();
    }
    End();
    unsigned char* kept = Room(copies.size());
    if (!copies.empty()) std::memcpy(kept, copies.data(), copies.size());
    Begin(firsts, 8);
    Write(kept, copies.size());
    End();
  }
  // n bytes of the open section that another file holds from `at` (a
  // scratch file that kept them while the model was built), copied at
  // Finish.
  void WriteFrom(int fd, std::uint64_t at, std::uint64_t n);
  // Bytes of the open section, in memory or in another file (WriteFrom).
  void Write(const model_file::SectionBytes& bytes) {
    if (bytes.fd >= 0) return WriteFrom(bytes.fd, 0, bytes.in_file);
    Write(bytes.memory.data(), bytes.memory.size());
  }
  // n bytes the writer keeps until Finish, for bytes made for the file
  // alone: the caller fills them and writes them.
  unsigned char* Room(std::size_t n) {
    kept_.push_back(std::make_unique_for_overwrite<unsigned char[]>(n));
    return kept_.back().get();
  }
  // Section id: how an order's first words are dealt into its buckets.
  void WriteDealt(std::uint32_t id, const DealtBuckets& dealt) {
    const model_file::Dealt d{dealt.key, dealt.bits, dealt.width};
    WriteSection(id, &d, 1);
  }
  // Places `bytes` more of the open section, which the caller writes
  // itself with WriteAt before Finish (a build that lets each batch's bytes
  // go once written); their offset. Finish reads them back for the
  // section's checksum.
  std::uint64_t Extend(std::uint64_t bytes);
  // Writes bytes placed by Extend, now; from any thread. A failure is kept
  // for Finish to give.
  void WriteAt(const void* data, std::size_t n, std::uint64_t at);
  // False, with errno, once a write of WriteAt's failed.
  bool ok() const { return error_.load() == 0; }
  int error() const { return error_.load(); }
  // Writes every section on up to `threads` workers and fills in their
  // checksums: false, with errno, when a write failed.
  bool Finish(unsigned threads);
  // The file's size: the end of the last section.
  std::uint64_t at() const { return at_; }
  const std::vector<model_file::SectionEntry>& table() const { return table_; }

 private:
  struct Piece {
    std::uint64_t at;  // its place in the file
    const unsigned char* data;  // nullptr: in the file already (Extend), or in `from`
    std::size_t bytes;
    int from = -1;  // the file that holds them (WriteFrom), from `from_at`
    std::uint64_t from_at = 0;
  };
  int fd_;
  std::atomic<int> error_{0};  // WriteAt's first failure
  std::uint64_t at_ = model_file::kAlign;  // the header's page comes first
  std::vector<Piece> pieces_;  // in the order of their places
  std::vector<std::unique_ptr<unsigned char[]>> copies_;  // the copied pieces' blocks
  std::size_t copy_room_ = 0;  // bytes left in the last block
  std::vector<std::unique_ptr<unsigned char[]>> kept_;  // Room's
  std::vector<model_file::SectionEntry> table_;
};

// A model file written while the model is built, a batch of buckets at a
// time (common/windows.h): in PATH's folder, to replace PATH at the end as
// WriteModelFile does, or where no PATH is given an unnamed file in the
// scratch folder. The order's store is written first, through `writer`.
struct ModelFileOut {
  int fd = -1;
  const char* path = nullptr;  // nullptr: a scratch file, gone with the run
  std::string folder;          // where it lies, for reports
  bool unnamed = false;
  std::string name;  // a named twin's, removed unless it became PATH
  std::unique_ptr<ModelWriter> writer;
  std::vector<unsigned char> index;   // the buckets' entries so far (AddBucketEntry)
  // The buckets' heads so far (AddBucketHeads), kept in a scratch file of
  // the scratch folder: they grow with the model, and the batches' memory
  // is the budget's.
  std::string scratch_folder;
  int heads_fd = -1;
  std::uint64_t heads_bytes = 0;
  std::vector<unsigned char> batch_heads;  // a batch's, before they are written
  std::vector<unsigned char> firsts;  // the store's page firsts so far
  std::uint64_t at = 0;               // the store's entries so far
  ModelFileOut() = default;
  ModelFileOut(const ModelFileOut&) = delete;
  ModelFileOut& operator=(const ModelFileOut&) = delete;
  ~ModelFileOut();
};
// Opens the file; false, with errno.
bool OpenModelFileOut(const char* path, const std::string& scratch_folder, ModelFileOut& out);
// Writes the model's words and texts now, by `threads` workers (a failure
// is the writer's, as for WriteAt), and opens the store's section, which
// the batches then fill (AddBucketStores): the words' memory can go before
// the batches.
void BeginBucketStores(ModelFileOut& out, const Model& model, unsigned threads);
// Ends the store's section, writes every other section (the order's index,
// heads and page firsts from out's), the header, syncs it and, for a PATH, puts
// it there. 0, or the errno of the failure.
int FinishModelFileOut(ModelFileOut& out, const Model& model, const std::string& record, unsigned threads);

// Removes the named temporary twin of a model being written, if one is on
// disk, and lets no thread make one after it: called by every exit of a
// failed run, just before it ends, as SIGTERM, SIGINT and SIGHUP remove it
// too. Where the file system makes unnamed files (O_TMPFILE), no twin has
// a name until it is linked and renamed at once.
void RemoveNamedTwin();

// Writes model to path atomically (a temporary twin in its folder, written
// by offset, the header last, synced, renamed over path), with `record` as
// its inputs' section; 0, or the errno of the failure.
int WriteModelFile(const char* path, const Model& model, const std::string& record, unsigned threads);

enum class MapResult {
  kMapped,
  kNotOurs,  // no magic: no model file at all
  kDamaged,  // ours, but cut short, corrupt, or another program's or version's (why says)
};
// Maps the model file open at fd (named path) and checks it whole but for
// its sections' checksums, which `verify` (or a small file) checks too.
MapResult MapModelFile(int fd, const char* path, bool verify, unsigned threads,
                       std::shared_ptr<const MappedModel>& out, std::string& why);

// A run's kept model: GABBLOR_MODEL's path, and what became of it.
struct KeptModel {
  const char* path = nullptr;  // nullptr: no GABBLOR_MODEL
  bool fresh = false;          // the file is mapped and drawn from (model.mapped)
  bool write = false;          // the run builds and writes PATH
  std::shared_ptr<const MappedModel> mapped;
  std::string record;  // what the load did, as the file records it
  std::int64_t start_ns = 0;  // the run's start, on the file systems' clock
  std::thread tail;           // the written model's sync and rename (WriteKeptModel)
  int tail_error = 0;         // its failure's errno, once joined
  KeptModel() = default;
  KeptModel(const KeptModel&) = delete;
  KeptModel& operator=(const KeptModel&) = delete;
  ~KeptModel();  // FinishKeptModel
};

// Looks at GABBLOR_MODEL's file before anything is read. False, reported,
// when the run must end with status 1: the file is no model of ours, or is
// the output file. Otherwise the model is fresh (mapped) or to be written.
bool OpenKeptModel(const char* first, const char* outpath, bool list_mode, unsigned threads, KeptModel& kept);

// The model a mapped file gives: drawn from the mapping.
Model MappedModelOf(std::shared_ptr<const MappedModel> mapped);

// A fresh model's load, without reading: prints what the load printed, and
// gives what it gave (files read, the files opened).
void ReplayLoad(const KeptModel& kept, unsigned& files_read, std::vector<InputId>& inputs);

// True, reported, when PATH is one of the inputs or the list file.
bool KeptModelIsAnInput(const KeptModel& kept, const std::vector<InputId>& inputs);

// Records what the load did (before the build uses up the corpus: a file
// changed too recently to tell by its times is recorded by its content;
// without the corpus, read a window at a time, such a file is recorded as
// never fresh).
void RecordLoad(KeptModel& kept, const char* first, bool list_mode, const std::vector<InputId>& inputs,
                const Corpus* corpus);

// Writes the finished model to PATH, atomically; a failure is one line on
// the error stream, and the run goes on. The file is synced and put in
// place on a thread of its own while the text is drawn (unless `threads`
// is 1: then at once): FinishKeptModel (or the end of kept) waits for it
// and reports its failure.
void WriteKeptModel(KeptModel& kept, const Model& model, unsigned threads);
void FinishKeptModel(KeptModel& kept);

// A walk over a mapped model that failed a check: one line naming PATH, and
// the file removed, so that the next run builds again.
void ReportDamagedWalk(const KeptModel& kept, const ModelDamaged& damage);
