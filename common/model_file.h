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
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/load.h"
#include "common/model.h"

struct Corpus;

namespace model_file {

inline constexpr char kMagic[8] = {'G', 'A', 'B', 'B', 'L', 'O', 'R', 'M'};
inline constexpr std::uint32_t kByteOrder = 0x01020304;
inline constexpr std::uint32_t kFormat = 1;
inline constexpr std::size_t kAlign = 4096;  // every section starts on a page
inline constexpr std::uint32_t kMaxSections = 16;
inline constexpr std::uint64_t kNoText = ~std::uint64_t{0};  // a word offset: the end word, or no word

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
// Checksum of the n bytes at offset of the file at fd, read back a MiB at
// a time on each worker; false, with errno, when a read fails.
bool ChecksumOfFile(int fd, std::uint64_t offset, std::uint64_t n, unsigned threads, std::uint64_t& sum);
// A 64-bit hash of n bytes, from `seed`.
std::uint64_t Hash64(const unsigned char* data, std::size_t n, std::uint64_t seed);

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

// The text of word w in a mapped model, kEndText for the end word or an id
// that names no word; throws ModelDamaged on an id or text out of range.
std::string_view MappedText(const MappedModel& m, WordId w);

// The dealing of a mapped model's first words into `buckets` buckets, from
// section id: false, with why, when it could name a bucket past them.
bool MappedDealt(const MappedModel& m, std::uint32_t id, std::uint64_t buckets, DealtBuckets& dealt,
                 std::string& why);

// What each order adds to the file, and checks at open (first_order/,
// second_order/). Its sections of the finished heap model: the stores of
// buckets [from, to) appended to the store's section (kOrderStore), open
// in `out`, each bucket's entry of its index appended to `index` (its
// place in the store from `at`, which moves past it); then the others,
// the dealing, the words' places and the buckets' index (each bucket's
// store and entry given by BucketStore and AddBucketEntry). A build that
// writes its buckets a batch at a time lets each batch's stores go once
// written (ForgetBucketStores). And whether a mapped model's own sections
// are whole (false, with why).
class ModelWriter;
namespace model_file {
inline constexpr std::uint32_t kOrderStore = kOrderSections + 3;
}
std::size_t OrderBuckets(const Model& model);
std::span<const Successor> BucketStore(const Model& model, std::size_t b);
void AddBucketEntry(const Model& model, std::size_t b, std::uint64_t at, std::vector<unsigned char>& index);
// The stores of buckets [from, to), written by `threads` workers.
void AddBucketStores(const Model& model, std::size_t from, std::size_t to, ModelWriter& out,
                     std::vector<unsigned char>& index, std::uint64_t& at, unsigned threads);
void AddOrderIndex(const Model& model, const std::vector<unsigned char>& index, ModelWriter& out);
void ForgetBucketStores(Model& model, std::size_t from, std::size_t to);
bool CheckOrderSections(const MappedModel& m, std::string& why);

// Writes sections into a file by offset (pwrite), each on a page of its own.
class ModelWriter {
 public:
  explicit ModelWriter(int fd) : fd_(fd) {}
  // Starts section id, of elements of `element` bytes.
  void Begin(std::uint32_t id, std::uint32_t element);
  void Write(const void* data, std::size_t n);
  void End();
  // Section id whole: n elements of T at data.
  template <class T>
  void WriteSection(std::uint32_t id, const T* data, std::size_t n) {
    Begin(id, sizeof(T));
    Write(data, n * sizeof(T));
    End();
  }
  // Section id: how an order's first words are dealt into its buckets.
  void WriteDealt(std::uint32_t id, const DealtBuckets& dealt) {
    const model_file::Dealt d{dealt.key, dealt.bits, dealt.width};
    WriteSection(id, &d, 1);
  }
  // Places section id, of `bytes` bytes, written with WriteAt; its offset.
  std::uint64_t Reserve(std::uint32_t id, std::uint32_t element, std::uint64_t bytes);
  // Places `bytes` more of the open section, written with WriteAt; their offset.
  std::uint64_t Extend(std::uint64_t bytes);
  // From any thread.
  void WriteAt(const void* data, std::size_t n, std::uint64_t at);
  // False, with errno, once a write failed.
  bool ok() const { return error_.load() == 0; }
  int error() const { return error_.load(); }
  std::uint64_t at() const { return at_; }
  const std::vector<model_file::SectionEntry>& table() const { return table_; }

 private:
  void Flush();
  int fd_;
  std::atomic<int> error_{0};
  std::uint64_t at_ = model_file::kAlign;  // the header's page comes first
  std::vector<char> buffer_;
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
  ModelFileOut() = default;
  ModelFileOut(const ModelFileOut&) = delete;
  ModelFileOut& operator=(const ModelFileOut&) = delete;
  ~ModelFileOut();
};
// Opens the file and its store's section; false, with errno.
bool OpenModelFileOut(const char* path, const std::string& scratch_folder, ModelFileOut& out);
// Ends the store's section, writes every other section (the order's index
// from `index`), the header, syncs it and, for a PATH, puts it there.
// 0, or the errno of the failure.
int FinishModelFileOut(ModelFileOut& out, const Model& model, const std::vector<unsigned char>& index,
                       const std::string& record, unsigned threads);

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
// the error stream, and the run goes on.
void WriteKeptModel(const KeptModel& kept, const Model& model, unsigned threads);

// A walk over a mapped model that failed a check: one line naming PATH, and
// the file removed, so that the next run builds again.
void ReportDamagedWalk(const KeptModel& kept, const ModelDamaged& damage);
