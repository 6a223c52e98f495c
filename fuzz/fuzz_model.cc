// A fuzz target over the model file's reader and the walk, for the chain
// order it is built with (GABBLOR_ORDER 1 or 2). A whole model file, built
// once from a small corpus, is damaged as the input says and mapped; a file
// the open accepts is walked for a few seeds. Its first byte chooses how:
//   0: cut at the offset the next four bytes give;
//   1: bytes flipped, a (4-byte offset, 1-byte mask) pair at a time; with
//      bit 3 set, the offsets fall in one section, the (byte >> 4)th of the
//      table (the buckets' shapes, the list heads, the runs...), which a
//      flip anywhere in the file seldom hits;
//   2: flipped so, then forged: the header's and every section's checksums
//      made right again, so that only the walk's checks stand between the
//      damage and a read out of bounds;
//   3: the rest of the input is the whole file, after a true header and
//      table whose checksum is made right.
// Every input is checked, not only for crashes: a file the open accepts
// and the walk draws from without a ModelDamaged gives a text of at most
// kMaxText - 1 bytes, and the file undamaged gives the heap model's texts.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/intern.h"
#include "common/load.h"
#include "common/model_file.h"
#include "common/variant.h"

namespace {

using namespace model_file;

void Fail(const char* what) {
  std::fprintf(stderr, "property broken: %s\n", what);
  std::abort();
}

int MemFd(const char* name) {
  const int fd = memfd_create(name, MFD_CLOEXEC);
  if (fd < 0) std::abort();
  return fd;
}

struct Base {
  Model heap;
  std::string file;  // the heap model's file, whole
  int fd = -1;       // where each damaged copy is mapped from
};

// A corpus of hubs and repeats, so the model holds long lists (binary
// searched), lists of one word, and several bodies.
Base& TheBase() {
  static Base* base = [] {
    auto* b = new Base;
    std::string text;
    for (int i = 0; i < 400; ++i) {
      text += "w" + std::to_string(i * 7 % 53) + (i % 9 ? " of the " : "\nof a ");
      if (i % 31 == 0) text += "end. ";
    }
    Corpus corpus;
    for (const std::string& body : {text, std::string("one two one three "), std::string("x y ")}) {
      corpus.bytes.reserve(corpus.bytes.size() + body.size() + kCorpusPad);
      for (char c : body) corpus.bytes.push_back(c);
      corpus.body_ends.push_back(corpus.bytes.size());
    }
    b->heap = BuildModel(corpus, PlanBuild(corpus.bytes.size(), 1));
    char path[] = "/tmp/gabblor_fuzz_model_XXXXXX";
    const int made = mkstemp(path);
    if (made < 0) std::abort();
    close(made);
    if (WriteModelFile(path, b->heap, "", 1) != 0) std::abort();
    FILE* in = std::fopen(path, "rb");
    if (in == nullptr) std::abort();
    for (int c; (c = std::fgetc(in)) != EOF;) b->file += static_cast<char>(c);
    std::fclose(in);
    unlink(path);
    b->fd = MemFd("model");
    // The draws' messages ("MAXTEXT reached", ...) are not checked here.
    if (!std::freopen("/dev/null", "w", stdout)) std::abort();
    return b;
  }();
  return *base;
}

std::uint32_t U32(const std::uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24; }

// The header's checksum, and with `sections` every section's, made right.
void Forge(std::string& file, bool sections) {
  if (file.size() < sizeof(Header)) return;
  Header h;
  std::memcpy(&h, file.data(), sizeof h);
  if (h.sections > kMaxSections || file.size() < sizeof h + h.sections * sizeof(SectionEntry)) return;
  std::vector<SectionEntry> table(h.sections);
  if (!table.empty()) std::memcpy(table.data(), file.data() + sizeof h, table.size() * sizeof(SectionEntry));
  auto* bytes = reinterpret_cast<const unsigned char*>(file.data());
  if (sections)
    for (SectionEntry& e : table)
      if (e.offset <= file.size() && e.bytes <= file.size() - e.offset) e.checksum = Checksum(bytes + e.offset, e.bytes, 1);
  h.checksum = 0;
  const std::uint64_t sum = Hash64(reinterpret_cast<const unsigned char*>(&h), sizeof h, 1);
  h.checksum = Hash64(reinterpret_cast<const unsigned char*>(table.data()), table.size() * sizeof(SectionEntry), sum);
  std::memcpy(file.data(), &h, sizeof h);
  if (!table.empty()) std::memcpy(file.data() + sizeof h, table.data(), table.size() * sizeof(SectionEntry));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Base& base = TheBase();
  if (size < 1) return 0;
  const unsigned mode = data[0] & 3;
  const bool verify = data[0] & 4;
  std::string file = base.file;
  bool damaged = false;
  if (mode == 0 && size >= 5) {
    file.resize(U32(data + 1) % (file.size() + 1));
    damaged = file.size() != base.file.size();
  } else if (mode == 1 || mode == 2) {
    std::uint64_t from = 0, span = file.size();
    if (data[0] & 8) {
      Header h;
      std::memcpy(&h, file.data(), sizeof h);
      SectionEntry e;
      std::memcpy(&e, file.data() + sizeof h + (data[0] >> 4) % h.sections * sizeof e, sizeof e);
      if (e.bytes > 0) from = e.offset, span = e.bytes;
    }
    for (std::size_t i = 1; i + 5 <= size; i += 5) {
      file[from + U32(data + i) % span] ^= static_cast<char>(data[i + 4]);
      damaged = damaged || data[i + 4] != 0;
    }
    if (mode == 2) Forge(file, true);
  } else if (mode == 3) {
    const std::size_t head = sizeof(Header) + kMaxSections * sizeof(SectionEntry);
    file.resize(head);
    file.append(reinterpret_cast<const char*>(data + 1), size - 1);
    Forge(file, false);
    damaged = true;
  }
  if (ftruncate(base.fd, 0) != 0 || pwrite(base.fd, file.data(), file.size(), 0) != static_cast<ssize_t>(file.size()))
    std::abort();
  std::shared_ptr<const MappedModel> mapped;
  std::string why;
  const MapResult result = MapModelFile(base.fd, "model", verify, 1, mapped, why);
  if (!damaged && result != MapResult::kMapped) Fail("an undamaged model refused");
  if (result != MapResult::kMapped) return 0;
  const Model model = MappedModelOf(mapped);
  for (unsigned seed : {1u, 2u, 3u + data[0]}) {
    // The walk that asks for the pages it reads next, as from a model that
    // was not cached, on every other seed.
    const_cast<MappedModel&>(*mapped).cold_store = seed % 2 == 0;
    try {
      std::srand(seed);
      const bool has = HasText(model);
      const std::optional<std::string> text = ComposeText(model);
      if (text && text->size() >= kMaxText) Fail("a text past the capacity");
      if (!damaged) {
        std::srand(seed);
        if (has != HasText(base.heap)) Fail("HasText differs from the heap's");
        if (text != ComposeText(base.heap)) Fail("a text differs from the heap's");
      }
    } catch (const ModelDamaged&) {
      if (!damaged) Fail("an undamaged model found damaged");
    }
  }
  return 0;
}
