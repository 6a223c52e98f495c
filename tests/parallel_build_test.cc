// The model is the same for every thread count and every way of cutting the
// work: built with one thread and with several, through many pieces and
// many buckets, its canonical dump and its texts for fixed seeds agree with
// each other and with the plain reference model. Built into the tests of
// both variants (GABBLOR_ORDER).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "common/model_file.h"
#include "common/variant.h"
#include "tests/reference_chain.h"
#include "tests/table_dump.h"
#include "tests/windowed_build.h"

namespace {

constexpr int kOrder = GABBLOR_ORDER;

// Plans that cut even a tiny corpus into many pieces (1 to 64 bytes) and
// deal its records into many buckets (1 to 8 records each); the last six
// store the records in each format the build can pick: packed tightly,
// packed wide, whole.
constexpr Packing kPacked = Packing::kWhereItFits, kWide = Packing::kWideWhereItFits, kWhole = Packing::kNever;
const BuildPlan kSmallPlans[] = {
    {1, 1, 1}, {2, 1, 1}, {2, 3, 2}, {3, 7, 1}, {3, 16, 4}, {4, 2, 3}, {8, 1, 8}, {8, 5, 1}, {8, 64, 3},
    {2, 3, 2, kFixedKeys, kPacked}, {8, 5, 1, kFixedKeys, kPacked}, {2, 1, 1, kFixedKeys, kWide},
    {8, 5, 1, kFixedKeys, kWide}, {3, 7, 1, kFixedKeys, kWhole}, {4, 2, 3, kFixedKeys, kWhole},
};

// Windowed builds: windows down to a byte, so that a token, a body and a
// run of SPACEs are cut by window edges; batches down to one bucket; the
// read handing on a few bytes at a time and a window taken every few, so
// that a body goes on from one window to the next.
struct WindowedPlan {
  BuildPlan plan;
  std::size_t read, take;  // bytes the read hands on at a time; a window taken from
};
const WindowedPlan kWindowedPlans[] = {
    {{.threads = 1, .piece_bytes = 1, .bucket_records = 1, .window_bytes = 1, .batch_records = 1}, 1, 1},
    {{.threads = 2, .piece_bytes = 3, .bucket_records = 2, .window_bytes = 2, .batch_records = 3}, 3, 4},
    {{.threads = 3,
      .piece_bytes = 7,
      .bucket_records = 1,
      .keys = HashKeys{{1, 2}, {3, 4}, 5, 7, 9},
      .window_bytes = 5,
      .batch_records = 1},
     16,
     8},
    {{.threads = 4, .piece_bytes = 16, .bucket_records = 4, .window_bytes = 13, .batch_records = 7}, 5, 20},
    {{.threads = 8, .piece_bytes = 5, .bucket_records = 1, .window_bytes = 0, .batch_records = 100}, 7, 7},
    {{.threads = 2, .piece_bytes = 64, .bucket_records = 3, .window_bytes = 64}, 1000, 1},
};

// Hubs in windows: a hub's records come from many windows, in batches of
// a bucket or of many.
const std::vector<WindowedPlan> kHubWindows = {
    {{.threads = 4, .piece_bytes = 64, .bucket_records = 16, .window_bytes = 100, .batch_records = 64}, 1000, 700},
    {{.threads = 15, .piece_bytes = 4096, .bucket_records = 64, .window_bytes = 5000, .batch_records = 20000},
     1 << 20, 1},
};

std::string WindowedName(const WindowedPlan& w) {
  return std::to_string(w.plan.threads) + " threads, windows of " + std::to_string(w.plan.window_bytes) +
         " bytes, batches of " + std::to_string(w.plan.batch_records) + " records, read " + std::to_string(w.read) +
         " bytes at a time, a window from " + std::to_string(w.take);
}

std::string PlanName(const BuildPlan& plan) {
  const char* format = plan.packing == kPacked ? ", packed"
                       : plan.packing == kWide ? ", packed wide"
                       : plan.packing == kWhole ? ", whole"
                                                : "";
  return std::to_string(plan.threads) + " threads, pieces of " + std::to_string(plan.piece_bytes) +
         " bytes, buckets of " + std::to_string(plan.bucket_records) + " records, key " +
         std::to_string(plan.keys.bucket) + format;
}

// The plans, every other one with keys of its own: nothing drawn may depend
// on the key.
std::vector<BuildPlan> WithKeys(std::vector<BuildPlan> plans) {
  std::mt19937_64 gen(99);
  for (std::size_t i = 1; i < plans.size(); i += 2) {
    HashKeys& k = plans[i].keys;
    k = HashKeys{{gen(), gen()}, {gen(), gen()}, gen() | 1, gen() | 1, gen() | 1};
  }
  return plans;
}

struct Built {
  std::vector<std::string> dump;
  std::vector<Outcome> texts;
};

// The model written to a model file and mapped back.
Model MappedCopy(const Model& heap) {
  char path[] = "/tmp/gabblor_model_XXXXXX";
  const int made = mkstemp(path);
  EXPECT_LE(0, made);
  close(made);
  EXPECT_EQ(0, WriteModelFile(path, heap, "", 2));
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  std::shared_ptr<const MappedModel> mapped;
  std::string why;
  EXPECT_EQ(MapResult::kMapped, MapModelFile(fd, path, true, 2, mapped, why)) << why;
  close(fd);
  unlink(path);
  return mapped ? MappedModelOf(mapped) : Model{};
}

// The texts of 32 seeds, and of `seeds`, drawn from the model and from its
// file are the same.
void ExpectMappedExact(const Model& heap, const std::vector<unsigned>& seeds, const std::string& name) {
  const Model mapped = MappedCopy(heap);
  ASSERT_TRUE(mapped.mapped) << name;
  ASSERT_EQ(HasText(heap), HasText(mapped)) << name;
  std::vector<unsigned> all = seeds;
  for (unsigned seed = 1; seed <= 32; ++seed) all.push_back(seed * 2654435761u);
  for (std::size_t i = 0; i < all.size(); ++i) {
    // Every other seed's walk asks for the pages it reads next, as it does
    // from a model that was not cached.
    const_cast<MappedModel&>(*mapped.mapped).cold_store = i % 2 == 1;
    ASSERT_EQ(Compose(heap, all[i]), Compose(mapped, all[i])) << name << ", seed " << all[i];
  }
}

Built Build(const std::vector<std::string>& files, const BuildPlan* plan, const std::vector<unsigned>& seeds,
            const std::string& name) {
  const Model table = plan ? BuildOf(files, *plan) : BuildOf(files);
  Built out;
  out.dump = Dump(table);
  for (unsigned seed : seeds) out.texts.push_back(Compose(table, seed));
  ExpectMappedExact(table, seeds, name + (plan ? ": " + PlanName(*plan) : ": one thread") + ", mapped");
  return out;
}

// Compares builds of files by every plan with the one-thread build and with
// the reference model.
void ExpectExact(const std::vector<std::string>& files, const Reference& model, const std::string& name,
                 const std::vector<BuildPlan>& plans, const std::vector<unsigned>& seeds,
                 const std::vector<WindowedPlan>& windowed = {std::begin(kWindowedPlans), std::end(kWindowedPlans)}) {
  const Built serial = Build(files, nullptr, seeds, name);
  ASSERT_EQ(Dump(model), serial.dump) << name << ": one thread against the reference model";
  for (std::size_t i = 0; i < seeds.size(); ++i) {
    ASSERT_EQ(TextOf(model, seeds[i]), serial.texts[i].text) << name << ", seed " << seeds[i];
    ASSERT_EQ(std::string::npos, serial.texts[i].printed.find("error2")) << name << ", seed " << seeds[i];
  }
  for (const BuildPlan& plan : plans) {
    const Built built = Build(files, &plan, seeds, name);
    ASSERT_EQ(serial.dump, built.dump) << name << ": " << PlanName(plan);
    for (std::size_t i = 0; i < seeds.size(); ++i)
      ASSERT_EQ(serial.texts[i], built.texts[i]) << name << ", seed " << seeds[i] << ": " << PlanName(plan);
  }
  for (const WindowedPlan& w : windowed) {
    // Every other plan is not told the corpus's size: 2^14 buckets.
    const Model mapped = WindowedBuildOf(files, w.plan, w.read, w.take, (&w - windowed.data()) % 2 == 0);
    ASSERT_TRUE(mapped.mapped) << name << ": " << WindowedName(w);
    ASSERT_EQ(serial.dump, Dump(HeapViewOf(mapped))) << name << ": " << WindowedName(w);
    for (std::size_t i = 0; i < seeds.size(); ++i)
      ASSERT_EQ(serial.texts[i], Compose(mapped, seeds[i])) << name << ", seed " << seeds[i] << ": " << WindowedName(w);
  }
}

}  // namespace

TEST(ParallelBuild, EdgeCorporaThroughEveryPath) {
  const std::vector<BuildPlan> plans = WithKeys({std::begin(kSmallPlans), std::end(kSmallPlans)});
  const struct {
    const char* name;
    std::vector<std::string> files;
  } cases[] = {
      {"no file", {}},
      {"an empty file", {""}},
      {"no SPACE", {"hello"}},
      {"SPACEs only", {"     "}},
      {"one token", {"a "}},
      {"empty files between", {"", "a b ", "", "", "c d", ""}},
      {"bodies without tokens between", {"a b ", "x", "y", "b a "}},
      {"the start token as a word", {"\t \t a \t ", "\t"}},
      {"one token per file", {"a ", "a ", "b ", "a ", "c "}},
      {"a token longer than a piece", {std::string(200, 'l') + " s " + std::string(100, 'l') + " s "}},
      {"long runs of SPACEs", {std::string("a").append(100, ' ').append("b").append(70, ' ').append("a   b ")}},
      {"line feeds and TABs inside", {"x\ny a\tb x\ny\n a\tb ", "\n \n \n"}},
  };
  for (const auto& c : cases) ExpectExact(c.files, ReferenceOf(kOrder, c.files), c.name, plans, {1, 2, 77});
}

TEST(ParallelBuild, RandomCorporaThroughEveryPath) {
  const std::vector<BuildPlan> plans = WithKeys({std::begin(kSmallPlans), std::end(kSmallPlans)});
  for (unsigned corpus = 0; corpus < 150; ++corpus) {
    const std::vector<std::string> files = ref::RandomFiles(corpus);
    ExpectExact(files, ReferenceOf(kOrder, files), "random corpus " + std::to_string(corpus), plans,
                {corpus + 1, corpus * 31 + 7}, {kWindowedPlans[corpus % 3], kWindowedPlans[3 + corpus % 3]});
  }
}

TEST(ParallelBuild, BigCorpusGrowsEveryIndex) {
  // A few hub words and a frequent phrase between many rare words: some
  // 90,000 distinct texts
  // (the word table grows from its first 1024 slots several times while the
  // workers run), mostly distinct pairs and triples (each bucket's counting
  // tables grow past their first size), and hubs whose lists count far more
  // than kWalkDraw (their draws binary-search). Some files end without a
  // SPACE; one is empty.
  std::mt19937 gen(2024);
  std::vector<std::string> files(6);
  for (std::string& f : files) {
    for (int i = 0; i < 25000; ++i) {
      const unsigned kind = gen() % 20;
      if (kind == 0) {
        f += "of the";
      } else {
        f += kind <= 3 ? 'h' : 'r';
        f += std::to_string(kind <= 3 ? gen() % 30 : gen() % 400000);
      }
      f += gen() % 50 ? " " : "\n ";
    }
    if (gen() % 2) f += "tail";
  }
  files.insert(files.begin() + 2, "");

  // The corpus is as big as the comment says.
  const Reference model = ReferenceOf(kOrder, files);
  const std::vector<std::string> lines = Dump(model);
  std::set<std::string> texts;
  std::size_t records = 0, distinct = 0, longest = 0;
  for (const std::string& f : files)
    for (const std::string& t : ref::Split(f)) texts.insert(t);
  for (const std::string& line : lines) {
    std::size_t n = 0, total = 0;
    for (std::size_t at = line.find(':'); at != std::string::npos; at = line.find(':', at + 1)) {
      ++n;
      total += std::stoul(line.substr(at + 1));
    }
    distinct += n;
    records += total;
    longest = std::max(longest, total);
  }
  ASSERT_GT(texts.size(), 80000u);
  ASSERT_GT(distinct * 10, records * 6);
  ASSERT_GT(longest, 100 * kWalkDraw);

  const std::vector<BuildPlan> plans = WithKeys({
      {8, 4096, 2048},
      {3, 1000, 512},
      {2, std::size_t{1} << 20, std::size_t{1} << 20},  // one piece, one bucket, two workers
      {8, 4096, 2048, kFixedKeys, kWhole},
      {3, 1000, 512, kFixedKeys, kPacked},
      {2, std::size_t{1} << 20, std::size_t{1} << 20, kFixedKeys, kPacked},
  });
  // Windows of a few KB, their edges in every table's growth.
  const std::vector<WindowedPlan> windowed = {
      {{.threads = 8, .piece_bytes = 1024, .bucket_records = 2048, .window_bytes = 4096, .batch_records = 2048},
       65536, 1},
      {{.threads = 3, .piece_bytes = 4096, .bucket_records = 512, .window_bytes = 100000}, 30000, 50000},
  };
  ExpectExact(files, model, "big corpus", plans, {1, 5, 99, 12345}, windowed);
}

TEST(ParallelBuild, SkewedCorporaCountedInParts) {
  // A word followed by thousands of distinct words, and a pair followed by
  // thousands: their buckets are hubs, counted in parts by several workers
  // (a lone heavy pair shared out by third word) and put together again,
  // every list in order of first occurrence. Some words come back, so that
  // lists hold counts above one; a phrase said over and over fills parts
  // with one record repeated, its end now and then another word.
  std::mt19937 gen(7);
  std::string hub_word, hub_pair, phrase;
  for (int i = 0; i < 6000; ++i) {
    const std::string w = std::to_string(gen() % 4000);
    const char* end = i % 40 ? " " : "\n ";
    hub_word.append("hub w").append(w).append(end);
    hub_pair.append("of the w").append(w).append(end);
    phrase.append(gen() % 50 ? "say it again " : "say it once ").append(end);
  }
  const std::vector<BuildPlan> plans =
      WithKeys({{4, 4096, 64}, {3, 1000, 16}, {15, 65536, 256}, {4, 1000, 16, kFixedKeys, kWhole},
                {3, 1000, 16, kFixedKeys, kPacked}, {15, 65536, 256, kFixedKeys, kPacked}});
  for (const auto& [name, files] : {std::pair{"hub word", std::vector<std::string>{hub_word}},
                                    std::pair{"hub pair", std::vector<std::string>{hub_pair, hub_word}},
                                    std::pair{"a phrase over and over", std::vector<std::string>{phrase, hub_word}}})
    ExpectExact(files, ReferenceOf(kOrder, files), name, plans, {1, 9, 4242}, kHubWindows);
}

TEST(ParallelBuild, DominantHubThroughEveryPath) {
  // A third of the pairs follow one word, before thousands of others, many of
  // them more than once; those others follow a few more words, which follow
  // the hub, so that its bucket holds other words' lists too. Counted alone,
  // in an odd or even number of ranges, or beside the rest.
  std::vector<std::string> files(3);
  for (int i = 0; i < 6000; ++i) {
    std::string& f = files[i % 5 == 0 ? 1 : i % 7 == 0 ? 2 : 0];
    f += "hub w";
    f += std::to_string(i * 37 % 2500);
    f += i % 3 ? " o" : "\n o";
    f += std::to_string(i % 40);
    f += " ";
  }
  const std::vector<BuildPlan> plans = WithKeys({{3, 64, 32}, {4, 16, 64}, {8, 256, 16}, {5, 100, 64}, {2, 64, 64},
                                                 {3, 64, 32, kFixedKeys, kPacked}, {4, 16, 64, kFixedKeys, kPacked},
                                                 {8, 256, 16, kFixedKeys, kWhole}});
  ExpectExact(files, ReferenceOf(kOrder, files), "a dominant hub", plans, {3, 41}, kHubWindows);
}

TEST(ParallelBuild, BucketsLargerThanABatchCountedInChunks) {
  // One context's list ("of the") grows through the corpus, its old words
  // coming back and new ones coming late, so that it crosses every chunk of
  // its bucket; a context said once in an early chunk ("rare pair") gains
  // more words in later ones; words first met late, in later chunks.
  // Batches of a few records, so that each bucket is counted in many
  // chunks, on one thread or several.
  std::string body;
  for (int i = 0; i < 400; ++i) {
    body += "of the w" + std::to_string(i % 7 == 0 ? i : i % 13) + (i % 37 ? " " : "\n ");
    if (i % 50 == 49) body += "late" + std::to_string(i) + " once ";
    if (i % 97 == 0) body += "rare pair x" + std::to_string(i / 3) + " ";
  }
  const std::vector<std::string> files{body, "of the w1 rare pair x0 "};
  const std::vector<WindowedPlan> chunked = {
      {{.threads = 1, .piece_bytes = 64, .bucket_records = 4, .window_bytes = 50, .batch_records = 2}, 7, 30},
      {{.threads = 4, .piece_bytes = 32, .bucket_records = 2, .window_bytes = 200, .batch_records = 5}, 100, 100},
      {{.threads = 3, .piece_bytes = 1000, .bucket_records = 8, .window_bytes = 1000, .batch_records = 40}, 300, 500},
  };
  ExpectExact(files, ReferenceOf(kOrder, files), "lists across chunks", {}, {2, 77}, chunked);
}

TEST(ModelFile, CutShortWhileMappedIsAFailedRead) {
  const Model heap = BuildOf({"a b a c a b b c a ", "c a b "});
  char path[] = "/tmp/gabblor_model_XXXXXX";
  const int made = mkstemp(path);
  ASSERT_LE(0, made);
  close(made);
  ASSERT_EQ(0, WriteModelFile(path, heap, "", 1));
  const int fd = open(path, O_RDWR | O_CLOEXEC);
  std::shared_ptr<const MappedModel> mapped;
  std::string why;
  ASSERT_EQ(MapResult::kMapped, MapModelFile(fd, path, false, 1, mapped, why)) << why;
  const Model model = MappedModelOf(mapped);
  ASSERT_EQ(0, ftruncate(fd, 4096));  // the header's page only
  close(fd);
  unlink(path);
  EXPECT_EXIT(ComposeText(model), testing::ExitedWithCode(1), std::string(path) + ": read failed: the file was cut short");
}

// A model file whose lists (first order) or runs (second order), or list
// heads (second order), all lie past their buckets, its checksums made
// right again: the open takes it, and the walk finds the damage before it
// reads there.
TEST(ModelFile, ListsPastTheirBucketsAreFoundByTheWalk) {
  using namespace model_file;
  const Model heap = BuildOf({"a b a c a b b c a ", "c a b "});
  std::vector<std::uint32_t> forged = {kOrderSections + 1};  // gabblor1's ListPlaces, gabblor2's ContextRuns
  if (kOrder == 2) forged.push_back(kOrderSections + 5);     // gabblor2's ListHeads
  for (const std::uint32_t id : forged) {
    char path[] = "/tmp/gabblor_model_XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_LE(0, fd);
    ASSERT_EQ(0, WriteModelFile(path, heap, "", 1));
    std::string file;
    {
      const int in = open(path, O_RDONLY | O_CLOEXEC);
      char buffer[4096];
      for (ssize_t n; (n = read(in, buffer, sizeof buffer)) > 0;) file.append(buffer, static_cast<std::size_t>(n));
      close(in);
    }
    Header h;
    std::memcpy(&h, file.data(), sizeof h);
    std::vector<SectionEntry> table(h.sections);
    std::memcpy(table.data(), file.data() + sizeof h, table.size() * sizeof(SectionEntry));
    bool found = false;
    for (SectionEntry& e : table) {
      if (e.id == id) std::memset(file.data() + e.offset, 0xFF, e.bytes), found = true;
      e.checksum = Checksum(reinterpret_cast<const unsigned char*>(file.data()) + e.offset, e.bytes, 1);
    }
    ASSERT_TRUE(found) << "section " << id;
    h.checksum = 0;
    const std::uint64_t sum = Hash64(reinterpret_cast<const unsigned char*>(&h), sizeof h, 1);
    h.checksum = Hash64(reinterpret_cast<const unsigned char*>(table.data()), table.size() * sizeof(SectionEntry), sum);
    std::memcpy(file.data(), &h, sizeof h);
    std::memcpy(file.data() + sizeof h, table.data(), table.size() * sizeof(SectionEntry));
    ASSERT_EQ(static_cast<ssize_t>(file.size()), pwrite(fd, file.data(), file.size(), 0));
    std::shared_ptr<const MappedModel> mapped;
    std::string why;
    ASSERT_EQ(MapResult::kMapped, MapModelFile(fd, path, true, 1, mapped, why)) << why;
    close(fd);
    unlink(path);
    const Model model = MappedModelOf(mapped);
    EXPECT_THROW(ComposeText(model), ModelDamaged) << "section " << id;
  }
}

// A store's page copies are the entries that begin its pages, across its
// parts' edges, however many: past a page of copies the writer no longer
// copies them but must keep them until it writes them.
TEST(ModelFile, StoreAndItsPageCopiesAsWritten) {
  using namespace model_file;
  std::mt19937_64 gen(11);
  std::vector<std::vector<std::uint64_t>> parts;
  std::vector<std::uint64_t> all;
  for (const std::uint64_t n : {std::uint64_t{0}, std::uint64_t{1}, kPageEntries - 1, std::uint64_t{3},
                                300000 + kPageEntries / 2}) {
    parts.emplace_back(n);
    for (std::uint64_t& e : parts.back()) all.push_back(e = gen());
  }
  char path[] = "/tmp/gabblor_store_XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_LE(0, fd);
  ModelWriter out(fd);
  out.WriteStore(1, 2, parts);
  ASSERT_TRUE(out.Finish(3));
  const std::vector<SectionEntry>& table = out.table();
  ASSERT_EQ(2u, table.size());
  ASSERT_EQ(all.size() * 8, table[0].bytes);
  ASSERT_LT(ModelWriter::kBorrow, table[1].bytes);  // the copies borrowed, not copied again
  std::vector<std::uint64_t> store(all.size()), firsts(table[1].bytes / 8);
  ASSERT_EQ(static_cast<ssize_t>(table[0].bytes),
            pread(fd, store.data(), table[0].bytes, static_cast<off_t>(table[0].offset)));
  ASSERT_EQ(static_cast<ssize_t>(table[1].bytes),
            pread(fd, firsts.data(), table[1].bytes, static_cast<off_t>(table[1].offset)));
  close(fd);
  unlink(path);
  EXPECT_TRUE(store == all);
  ASSERT_EQ((all.size() + kPageEntries - 1) / kPageEntries, firsts.size());
  for (std::size_t page = 0; page < firsts.size(); ++page)
    ASSERT_EQ(all[page * kPageEntries], firsts[page]) << "page " << page;
}

// The writer puts every section's bytes at its offset, however its pieces
// fall on the MiB chunks the workers take (borrowed and copied, one chunk
// inside one piece or gathered from many, empty sections, a chunk exactly
// full), and gives each section the checksum of its bytes.
TEST(ModelFile, WriterPutsEveryPieceInPlace) {
  using namespace model_file;
  constexpr std::size_t kMiB = std::size_t{1} << 20;
  std::mt19937_64 gen(5);
  std::vector<unsigned char> source(6 * kMiB);
  for (unsigned char& b : source) b = static_cast<unsigned char>(gen());
  // Each section: the sizes of its pieces, taken from the source in turn.
  const std::vector<std::vector<std::size_t>> sections = {
      {kMiB},                                          // one chunk, one borrowed piece
      {},                                              // empty
      {1},                                             // one copied byte
      std::vector<std::size_t>(3000, 1000),            // copied pieces over several blocks
      {4096, 17, 70000, 3 * kMiB + 5, 1, 4095, 4096},  // borrowed and copied, across chunks
      {kMiB - 1, 2, kMiB},                             // a chunk ends inside a piece
  };
  for (const unsigned threads : {1u, 4u}) {
    char path[] = "/tmp/gabblor_model_XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_LE(0, fd);
    ModelWriter out(fd);
    std::vector<std::string> expected;
    std::size_t from = 0;
    for (std::size_t s = 0; s < sections.size(); ++s) {
      out.Begin(static_cast<std::uint32_t>(s + 1), 1);
      expected.emplace_back();
      for (const std::size_t n : sections[s]) {
        if (from + n > source.size()) from = 0;
        out.Write(source.data() + from, n);
        expected.back().append(reinterpret_cast<const char*>(source.data() + from), n);
        from += n;
      }
      out.End();
    }
    ASSERT_TRUE(out.Finish(threads));
    const std::vector<SectionEntry>& table = out.table();
    ASSERT_EQ(sections.size(), table.size());
    std::uint64_t end = kAlign;
    for (std::size_t s = 0; s < table.size(); ++s) {
      const SectionEntry& e = table[s];
      EXPECT_EQ(0u, e.offset % kAlign) << "section " << s;
      EXPECT_LE(end, e.offset) << "section " << s;
      end = e.offset + e.bytes;
      ASSERT_EQ(expected[s].size(), e.bytes) << "section " << s;
      std::string got(e.bytes, '\0');
      ASSERT_EQ(static_cast<ssize_t>(e.bytes), pread(fd, got.data(), e.bytes, static_cast<off_t>(e.offset)));
      EXPECT_TRUE(got == expected[s]) << "section " << s << ", " << threads << " threads";
      EXPECT_EQ(Checksum(reinterpret_cast<const unsigned char*>(expected[s].data()), expected[s].size(), 1),
                e.checksum)
          << "section " << s << ", " << threads << " threads";
    }
    EXPECT_EQ(end, out.at());
    close(fd);
    unlink(path);
  }
}

// The read hands its windows on as it reads (common/load.h): files with
// carriage returns, NUL bytes and a Ctrl-Z, a body without a SPACE and one
// that ends with a cut token, each window taken as soon as the corpus has a
// byte, and cut again into windows of a few bytes. The model is the one the
// read of the whole corpus gives.
TEST(ParallelBuild, WindowsAsTheReadHandsThemOn) {
  char folder[] = "/tmp/gabblor_windows_XXXXXX";
  ASSERT_NE(nullptr, mkdtemp(folder));
  const std::vector<std::string> files = {
      std::string("a b\r\nc a b\0 d\r\n e ", 18), "no-space", std::string("x y a b\x1a z a b ", 16),
      std::string("\0\0 a \r\r c a b c", 15),   "b c d a b c d a tail"};
  std::string list;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const std::string path = std::string(folder) + "/f" + std::to_string(i);
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_LE(0, fd);
    ASSERT_EQ(static_cast<ssize_t>(files[i].size()), write(fd, files[i].data(), files[i].size()));
    close(fd);
    list += path + "\n";
  }
  const std::string list_path = std::string(folder) + "/list";
  {
    const int fd = open(list_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_EQ(static_cast<ssize_t>(list.size()), write(fd, list.data(), list.size()));
    close(fd);
  }
  unsigned files_read = 0;
  Corpus whole;
  testing::internal::CaptureStderr();
  ASSERT_EQ(Load::kDone, LoadManyInfiles(list_path.c_str(), whole, 2, files_read));
  BuildPlan one = PlanBuild(whole.bytes.size(), 1);
  const std::vector<std::string> expected = Dump(BuildModel(whole, one));
  for (const std::size_t window : {1, 3, 0}) {
    const BuildPlan plan{.threads = 3, .piece_bytes = 2, .bucket_records = 1, .window_bytes = window,
                         .batch_records = 2};
    std::unique_ptr<WindowBuild> build = StartWindowBuild(plan, ScratchFolder(), window == 3 ? 100 : 0);
    WindowSink sink{1, [&](Corpus& corpus, bool open) { build->AddWindow(corpus, open); }};
    Corpus corpus;
    ASSERT_EQ(Load::kDone, LoadManyInfiles(list_path.c_str(), corpus, 2, files_read, nullptr, &sink));
    EXPECT_EQ(files.size(), sink.taken);
    build->AddWindow(corpus, false);
    ModelFileOut file;
    ASSERT_TRUE(OpenModelFileOut(nullptr, ScratchFolder(), file));
    const Model mapped = build->Finish(file, "");
    EXPECT_EQ(expected, Dump(HeapViewOf(mapped))) << "windows of " << window << " bytes";
  }
  testing::internal::GetCapturedStderr();  // the NUL warnings
  for (std::size_t i = 0; i < files.size(); ++i) unlink((std::string(folder) + "/f" + std::to_string(i)).c_str());
  unlink(list_path.c_str());
  rmdir(folder);
}
