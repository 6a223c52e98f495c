// A fuzz target over the whole path from file bytes to a text, for the chain
// order it is built with (GABBLOR_ORDER 1 or 2). The input is cut at 0xFE
// bytes into up to four files, which are read through a list file exactly as
// the program reads them; then one text is drawn with a seed from the
// input's first byte. Every input is checked for the properties any corpus
// must give, not only for crashes:
//   - the text holds at most kMaxText - 1 bytes and no NUL;
//   - every two (first order) or three (second order) consecutive words of
//     the text, the start token before the first, stand consecutively in
//     one file; a text never holds the start token as a word unless a file
//     does (second order);
//   - each list's counts add up to its owner's count;
//   - generation never reports "error2".
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "common/load.h"
#include "common/succ.h"
#include "common/variant.h"
#if GABBLOR_ORDER == 2
#include "second_order/pairs.h"
#endif
#include "tests/reference_chain.h"

namespace {

int captured = -1;  // the standard output, caught in a memory file

void Fail(const char* what, const std::string& detail = "") {
  std::fprintf(stderr, "property broken: %s %s\n", what, detail.c_str());
  std::abort();
}

int MemFile(const char* name, const std::string& bytes) {
  const int fd = memfd_create(name, 0);
  if (fd < 0 || write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) std::abort();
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

template <class Owner>
void CheckCounts(const PodVec<Owner>& owners, const PodVec<Prob>& probs) {
  for (const Owner& o : owners) {
    std::uint64_t sum = 0;
    for (std::uint32_t p = o.probs; p != kNone; p = probs[p].next) sum += probs[p].count;
    if (sum != o.count) Fail("counts do not add up");
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  captured = memfd_create("stdout", 0);
  std::fflush(stdout);
  dup2(captured, 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const unsigned seed = data[0];
  std::vector<std::string> files(1);
  for (std::size_t i = 1; i < size; ++i) {
    if (data[i] == 0xFE && files.size() < 4) {
      files.emplace_back();
    } else {
      files.back() += static_cast<char>(data[i]);
    }
  }
  std::vector<int> fds;
  std::string list;
  for (const std::string& f : files) {
    fds.push_back(MemFile("file", f));
    list += FdPath(fds.back()) + "\n";
  }
  fds.push_back(MemFile("list", list));

  HashTable table;
  InitHashTable(table);
  if (LoadManyInfiles(FdPath(fds.back()).c_str(), table) != Load::kDone) Fail("list unreadable");
  for (int fd : fds) close(fd);
  CheckCounts(table.words, table.probs);
#if GABBLOR_ORDER == 2
  CheckCounts(table.nwords, table.nprobs);
#endif

  std::fflush(stdout);
  ftruncate(captured, 0);
  lseek(captured, 0, SEEK_SET);
  std::srand(seed);
  const std::optional<std::string> text = ComposeText(table);
  std::fflush(stdout);
  char printed[64] = {};
  pread(captured, printed, sizeof printed - 1, 0);
  if (std::string(printed).find("error2") != std::string::npos) Fail("error2 on a built table");

  // What the files allow, from the plain rules.
  std::set<std::vector<std::string>> runs;
  bool tab_token = false;
  for (const std::string& f : files) {
    std::vector<std::string> t = ref::Split(std::string(kBodyPrefix) + TextMode(f));
    if (GABBLOR_ORDER == 1) t.insert(t.begin(), "\t");
    for (std::size_t i = 1; i < t.size(); ++i) tab_token |= t[i] == "\t";
    for (std::size_t i = 0; i + GABBLOR_ORDER < t.size(); ++i)
      runs.insert(std::vector<std::string>(t.begin() + i, t.begin() + i + GABBLOR_ORDER + 1));
  }
  if (!text) return 0;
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
