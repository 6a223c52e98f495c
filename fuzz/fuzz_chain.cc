// A fuzz target over the whole path from file bytes to a text, for the chain
// order it is built with (GABBLOR_ORDER 1 or 2). The input's first byte is
// the seed; its second the build's plan (workers, piece and bucket sizes,
// down to a byte and a record, so that the build's seams are crossed), its
// third the records' format (each one the build can pick for this order),
// or, its top bit set and the seed a multiple of 4, a windowed build
// (common/windows.h) with windows of
// 1 to 128 bytes and batches of 1 to 4 records (at most about 64 of each
// an input), a window taken from every file the read hands on;
// the rest is cut at 0xFE bytes into up to four files, which are read
// through a list file exactly as the program reads them; then one text is
// drawn.
// Every input is checked, not only for crashes:
//   - the text equals, byte for byte, the text the plain reference model
//     (tests/reference_chain.h) draws for the same files and seed;
//   - the text holds at most kMaxText - 1 bytes and no NUL;
//   - every two (first order) or three (second order) consecutive words of
//     the text, the start token before the first, stand consecutively in
//     one file; a text never holds the start token as a word unless a file
//     does (second order);
//   - generation never reports "error2";
//   - the model's lists hold every record the files give, each entry
//     counted at least once (CheckCounts, the one check that knows how the
//     model is laid out).
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/load.h"
#include "common/intern.h"
#include "common/model.h"
#include "common/succ.h"
#include "common/variant.h"
#if GABBLOR_ORDER == 2
#include "second_order/pairs.h"
#endif
#include "tests/reference_chain.h"
#include "tests/windowed_build.h"

namespace {

int captured = -1;  // the standard output, caught in a memory file

void Fail(const char* what, const std::string& detail = "") {
  std::fprintf(stderr, "property broken: %s %s\n", what, detail.c_str());
  std::abort();
}

// Memory files made once and rewritten for every input: up to four corpus
// files and the list, so an input costs no file creation.
int mem_files[5] = {-1, -1, -1, -1, -1};

int MemFile(int slot, const std::string& bytes) {
  const int fd = mem_files[slot];
  if (ftruncate(fd, 0) != 0 || pwrite(fd, bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size()))
    std::abort();
  return fd;
}

std::string FdPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// The bytes as the reader delivers them, by its rules written out plainly.
std::string TextMode(const std::string& raw) {
  std::string out;
  for (char c : raw) {
    if (c == '\x1A') break;
    if (c != '\r' && c != '\0') out += c;
  }
  return out;
}

// ---- Model-structure-dependent: the only code here that reads the model's
// records. When those records change, change these functions alone.

// A laid-out list holds running totals, each entry adding a count of at
// least one; returns the list's count.
std::uint64_t CheckList(const Successor* list, std::uint32_t n) {
  std::uint32_t before = 0;
  for (std::uint32_t i = 0; i < n; ++i) {
    if (list[i].total <= before) Fail("an entry counted less than once");
    before = list[i].total;
  }
  return before;
}

// Every record the model counted: first order, every pair; second order,
// every opening and every triple.
std::uint64_t CountedRecords(const Model& model) {
  std::uint64_t records = 0;
  for (WordId w = 0; w < model.succ.lists.size(); ++w) {
    const SuccList list = ListOf(model.succ, w);
    if (CheckList(list.entries, list.n) != list.count) Fail("a list's count is not its entries'");
    records += list.count;
  }
#if GABBLOR_ORDER == 2
  const SecondOrder& pairs = *model.pairs;
  for (WordId w1 = 0; w1 < pairs.runs.size(); ++w1) {
    const ContextRun run = pairs.runs[w1];
    const NWord* contexts = ContextsOf(RunBucket(pairs, w1)) + run.begin;
    for (std::uint32_t i = 0; i < run.n; ++i) {
      Successor one;
      std::uint32_t n = 0;
      records += CheckList(ThirdsOf(RunBucket(pairs, w1), contexts[i], one, n), n);
      if (FindNWord(pairs, w1, contexts[i].word) != &contexts[i]) Fail("a context its run does not find");
    }
  }
#endif
  return records;
}

// ---- End of the model-structure-dependent part.

// The text the reference model draws from the same files after srand(seed).
std::optional<std::string> ReferenceText(const std::vector<std::string>& files, unsigned seed) {
#if GABBLOR_ORDER == 1
  ref::Chain1 model;
  for (const std::string& f : files)
    if (const std::string body = TextMode(f); !body.empty()) model.Add(body);  // empty: no body
#else
  ref::Chain2 model;
  for (const std::string& f : files) model.Add(TextMode(f));
#endif
  std::srand(seed);
  return model.Generate(kMaxText);
}

// The formats a build of this order can store its records in: first order,
// pairs packed in 4 bytes, in 5, or whole; second order, trios packed or
// whole.
#if GABBLOR_ORDER == 1
constexpr Packing kFormats[] = {Packing::kWhereItFits, Packing::kWideWhereItFits, Packing::kNever};
#else
constexpr Packing kFormats[] = {Packing::kWhereItFits, Packing::kNever};
#endif

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  captured = memfd_create("stdout", 0);
  for (int& fd : mem_files)
    if ((fd = memfd_create("file", 0)) < 0) std::abort();
  std::fflush(stdout);
  dup2(captured, 1);
  return 0;
}

// The model of the files the list at list_fd names, built on `small`'s plan,
// or in windows where the input asks for it (then mapped from its file).
Model BuildFromList(const std::uint8_t* data, std::size_t size, BuildPlan small, int list_fd) {
  Corpus corpus;
  unsigned files_read = 0;
  // A windowed build for one input in eight (the format's top bit, and a
  // quarter of the seeds): each costs some 50 ms under the sanitizers,
  // against a few for the others.
  if ((data[2] & 0x80) != 0 && (data[0] & 3) == 0) {
    // Windows and batches of a few bytes and records, but at most about 64
    // of each an input: each costs the spill's and the model's writes, and
    // a long input cut in bytes would take seconds, where its edges are
    // those of a short one.
    small.window_bytes = std::max(std::size_t{1} << ((data[2] >> 2) & 7), size / 64);
    small.batch_records = std::max<std::size_t>(1u + ((data[2] >> 5) & 3u), size / 256);
    std::unique_ptr<WindowBuild> build = StartWindowBuild(small, ScratchFolder(), size);
    WindowSink sink{1, [&](Corpus& c, bool open) { build->AddWindow(c, open); }};
    if (LoadManyInfiles(FdPath(list_fd).c_str(), corpus, 1, files_read, nullptr, &sink) != Load::kDone)
      Fail("list unreadable");
    build->AddWindow(corpus, false);
    ModelFileOut file;
    if (!OpenModelFileOut(nullptr, ScratchFolder(), file)) Fail("no scratch file");
    return build->Finish(file, "");
  }
  if (LoadManyInfiles(FdPath(list_fd).c_str(), corpus, 1, files_read) != Load::kDone) Fail("list unreadable");
  return BuildModel(corpus, small);
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  const unsigned seed = data[0];
  // 1 to 4 workers, pieces of 1 to 128 bytes, buckets of 1 to 8 records.
  BuildPlan small{1u + (data[1] & 3u), std::size_t{1} << ((data[1] >> 2) & 7), 1u + ((data[1] >> 5) & 7u)};
  small.packing = kFormats[data[2] % std::size(kFormats)];
  std::vector<std::string> files(1);
  for (std::size_t i = 3; i < size; ++i) {
    if (data[i] == 0xFE && files.size() < 4) {
      files.emplace_back();
    } else {
      files.back() += static_cast<char>(data[i]);
    }
  }
  std::string list;
  for (std::size_t i = 0; i < files.size(); ++i) list += FdPath(MemFile(static_cast<int>(i), files[i])) + "\n";
  const int list_fd = MemFile(4, list);

  Model built = BuildFromList(data, size, small, list_fd);
  const Model& drawn = built;
  const Model heap_view = built.mapped ? HeapViewOf(built) : Model{};
  const Model& model = built.mapped ? heap_view : built;
  // What the files give, by the plain rules: first order, a pair per token
  // and one more per body; second order, an opening and a triple per token
  // of a body that has one.
  std::uint64_t want = 0;
  for (const std::string& f : files) {
    const std::string body = TextMode(f);
    const std::size_t tokens = ref::Split(body).size();
    want += GABBLOR_ORDER == 1 ? (body.empty() ? 0 : tokens + 1) : (tokens == 0 ? 0 : tokens + 1);
  }
  if (CountedRecords(model) != want) Fail("records lost or counted twice");

  std::fflush(stdout);
  ftruncate(captured, 0);
  lseek(captured, 0, SEEK_SET);
  std::srand(seed);
  const std::optional<std::string> text = ComposeText(drawn);
  std::fflush(stdout);
  char printed[64] = {};
  pread(captured, printed, sizeof printed - 1, 0);
  if (std::string(printed).find("error2") != std::string::npos) Fail("error2 on a built table");
  if (ReferenceText(files, seed) != text) Fail("the text differs from the reference model's");

  if (!text) return 0;
  // What the files allow, from the plain rules.
  std::set<std::vector<std::string>> runs;
  bool tab_token = false;
  for (const std::string& f : files) {
    std::vector<std::string> t = ref::Split(TextMode(f));
    t.insert(t.begin(), "\t");
    for (std::size_t i = 1; i < t.size(); ++i) tab_token |= t[i] == "\t";
    for (std::size_t i = 0; i + GABBLOR_ORDER < t.size(); ++i)
      runs.insert(std::vector<std::string>(t.begin() + i, t.begin() + i + GABBLOR_ORDER + 1));
  }
  if (text->size() > kMaxText - 1) Fail("text too long");
  if (text->find('\0') != std::string::npos) Fail("NUL in text");
  std::vector<std::string> words{"\t"};
  std::vector<std::string> split = ref::Split(*text + " ");
  if (GABBLOR_ORDER == 1) {
    if (split.empty() || split[0] != "\t") Fail("first-order text does not open with the start token");
    split.erase(split.begin());
  } else if (!tab_token) {
    for (const std::string& w : split)
      if (w == "\t") Fail("start token written");
  }
  words.insert(words.end(), split.begin(), split.end());
  for (std::size_t i = 0; i + GABBLOR_ORDER < words.size(); ++i)
    if (!runs.count(std::vector<std::string>(words.begin() + i, words.begin() + i + GABBLOR_ORDER + 1)))
      Fail("words that never stood together", words[i] + "|" + words[i + 1]);
  return 0;
}
