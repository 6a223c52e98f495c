// The benchmark. Builds its corpora with corpus_gen (fixed seeds), then runs
// `LC_ALL=C wc -w`, gabblor1 and gabblor2 on each, side by side: every
// round runs each measurement once, so all of them see the same machine,
// and the tables give medians over the rounds.
//
//   corpus_bench BINDIR OUTDIR [RUNS [big]]
//
// Corpora: gentle (a million-word vocabulary) and diverse (millions of
// distinct tokens, tens of millions of distinct triples) at 1, 10 and
// 100 MB, made-up prose of 4.5 MB, a 2 kB poem (timed over many runs), and
// the 10 MB diverse corpus cut into 5 kB files read through -l. With `big`,
// a 1 GB diverse corpus too (gabblor2 peaks at about 6 GB of memory on it).
// A real book too, where OUTDIR/kjv.txt holds one (bench.sh writes the King
// James Bible there from Debian's bible-kjv when it is installed).
//
// Tables, in Markdown, each after a caption:
// - what each corpus holds (tokens, distinct tokens, pairs, triples);
// - per corpus and program: wall time with all the CPUs the process may use,
//   wall time pinned to one CPU (as `taskset -c 0` does), both against
//   wc -w, peak resident memory, peak bytes per corpus byte, ns per token;
// - thread scaling on the 100 MB diverse corpus, GABBLOR_THREADS = 1, 2, 4,
//   8 and unset (all CPUs), counts above the CPUs skipped;
// - how many texts per second regeneration for a line minimum reaches;
// - a reference: wc -w and both programs, wall time and peak memory, on the
//   book and on the 10 MB diverse corpus (the book's rows are left out,
//   with a note, when there is none);
// - the flood corpora (corpus_gen flood-*), crafted against the fixed
//   hashes of the previous release, beside their controls of the same
//   shape: wall time of both programs and the ratio crafted / control;
// - with `big`, last (one round: it takes minutes), the 1 GB corpus beside
//   the 10 MB one, and ns per token at each.
// It also writes OUTDIR/plot.dat, seconds and peak memory per corpus size
// for the gentle and diverse corpora, which bench/plot.gp draws.
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

const char* const kPrograms[] = {"gabblor1", "gabblor2"};

struct Measure {
  double seconds;
  double peak_mb;
  int status;
};

// One command to time: its arguments, variables set for it, and whether it
// is pinned to one CPU.
struct Job {
  std::vector<std::string> args;
  std::vector<std::pair<std::string, std::string>> env;
  bool one_cpu = false;
};

double Now() {
  timeval tv{};
  gettimeofday(&tv, nullptr);
  return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) * 1e-6;
}

int CpuCount() {
  cpu_set_t set;
  CPU_ZERO(&set);
  return sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
}

// Pins the calling process to the first CPU it may run on.
void PinToOneCpu() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &set)) {
      cpu_set_t one;
      CPU_ZERO(&one);
      CPU_SET(cpu, &one);
      sched_setaffinity(0, sizeof one, &one);
      return;
    }
  }
}

// Runs the job with its output thrown away; wall time and the child's peak
// resident memory.
Measure Run(const Job& job) {
  const double start = Now();
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    for (const auto& [name, value] : job.env) setenv(name.c_str(), value.c_str(), 1);
    if (job.one_cpu) PinToOneCpu();
    std::vector<char*> argv;
    for (const std::string& a : job.args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  return {Now() - start, static_cast<double>(usage.ru_maxrss) / 1024.0,
          WIFEXITED(status) ? WEXITSTATUS(status) : 128};
}

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

bool Exists(const std::string& path) { return access(path.c_str(), R_OK) == 0; }

// Tokens as the programs count them: runs of non-SPACE bytes a SPACE ends.
double CountTokens(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> buf(1 << 20);
  double tokens = 0;
  bool in_run = false;
  while (in.read(buf.data(), static_cast<std::streamsize>(buf.size())) || in.gcount() > 0) {
    for (std::streamsize i = 0; i < in.gcount(); ++i) {
      if (buf[i] == ' ') {
        tokens += in_run;
        in_run = false;
      } else {
        in_run = true;
      }
    }
  }
  return tokens;
}

// Cuts the corpus at SPACEs into files of about part_bytes each, under
// folder, and writes two lists of them: one name a line for -l, and
// NUL-separated for wc --files0-from (named last, when all is written).
// Returns the number of files.
int SplitCorpus(const std::string& corpus, const std::string& folder, std::size_t part_bytes) {
  mkdir(folder.c_str(), 0755);
  const std::string all = ReadFile(corpus);
  std::ofstream list(folder + ".list"), list0(folder + ".list0.part");
  std::size_t start = 0;
  int n = 0;
  for (; start < all.size(); ++n) {
    std::size_t stop = std::min(all.size(), start + part_bytes);
    const std::size_t space = all.find(' ', stop);
    stop = space == std::string::npos ? all.size() : space + 1;
    const std::string name = folder + "/" + std::to_string(n) + ".txt";
    std::ofstream(name, std::ios::binary).write(all.data() + start, static_cast<std::streamsize>(stop - start));
    list << name << "\n";
    list0 << name << '\0';
    start = stop;
  }
  list0.close();  // its name marks the split as done
  std::rename((folder + ".list0.part").c_str(), (folder + ".list0").c_str());
  return n;
}

struct Corpus {
  std::string name;    // as the tables show it
  std::string path;    // the file, or with `listed` the list file for -l
  std::string wc_arg;  // what wc -w reads: the file or --files0-from=LIST
  bool listed = false;
  double bytes = 0;
  double tokens = 0;
  int repeat = 1;      // program runs per timed sample, for tiny corpora
  std::string counts;  // corpus_gen count's line, or empty
};

// Makes (once) the corpus KIND of BYTES under dir and describes it.
bool MakeCorpus(const std::string& bin, const std::string& dir, const std::string& kind, std::uint64_t bytes,
                const std::string& label, Corpus& c) {
  c.name = kind + " " + label;
  c.path = dir + "/" + kind + "_" + label + ".txt";
  // Written under another name and renamed when whole, so that a run cut
  // short leaves no part of a corpus to be taken for all of it next time.
  if (!Exists(c.path)) {
    std::fprintf(stderr, "making %s\n", c.path.c_str());
    Job make;
    make.args = {bin + "/corpus_gen", kind, std::to_string(bytes), c.path + ".part"};
    if (Run(make).status != 0 || std::rename((c.path + ".part").c_str(), c.path.c_str()) != 0) {
      std::fprintf(stderr, "corpus_gen failed for %s\n", c.path.c_str());
      return false;
    }
  }
  c.wc_arg = c.path;
  c.bytes = static_cast<double>(bytes);
  c.tokens = CountTokens(c.path);
  // Exact distinct counts, kept beside the corpus; too costly at 1 GB.
  const std::string count_path = c.path + ".count";
  if (bytes <= 100000000) {
    if (!Exists(count_path)) {
      const std::string cmd = "'" + bin + "/corpus_gen' count '" + c.path + "' > '" + count_path + ".part'";
      if (std::system(cmd.c_str()) != 0 || std::rename((count_path + ".part").c_str(), count_path.c_str()) != 0)
        return false;
    }
    c.counts = ReadFile(count_path);
  }
  return true;
}

// Reads a field of corpus_gen count's line.
std::string CountField(const std::string& counts, const std::string& field) {
  std::istringstream in(counts);
  std::string key, value;
  while (in >> key >> value)
    if (key == field) return value;
  return "-";
}

// A count as the tables show it: 27.87M, 96k, 312.
std::string Count(double n) {
  char buf[32];
  if (n >= 1e6)
    std::snprintf(buf, sizeof buf, "%.2fM", n / 1e6);
  else if (n >= 1e4)
    std::snprintf(buf, sizeof buf, "%.0fk", n / 1e3);
  else
    std::snprintf(buf, sizeof buf, "%.0f", n);
  return buf;
}

std::string Count(const std::string& n) { return n == "-" ? n : Count(std::atof(n.c_str())); }

// The programs' measurements on one corpus, medians over the rounds.
struct Result {
  double wc = 0, wc_peak_mb = 0;
  double wall[2] = {}, one_cpu[2] = {}, peak_mb[2] = {};
  std::map<int, double> threads[2];  // GABBLOR_THREADS -> wall
};

Job ProgramJob(const std::string& bin, int p, const Corpus& c, const std::string& dir) {
  Job job{{bin + "/" + kPrograms[p], c.path, dir + "/text_" + kPrograms[p] + ".txt"}, {}, false};
  if (c.listed) job.args.push_back("-l");
  return job;
}

// Times wc -w and both programs on c, `runs` rounds, each round running
// every measurement once. thread_counts adds GABBLOR_THREADS runs.
bool MeasureCorpus(const std::string& bin, const std::string& dir, const Corpus& c, int runs,
              const std::vector<int>& thread_counts, Result& out) {
  struct Slot {
    Job job;
    std::vector<double> wall, peak;
  };
  std::vector<Slot> slots;
  slots.push_back({{{"wc", "-w", c.wc_arg}, {{"LC_ALL", "C"}}, false}, {}, {}});
  for (int p = 0; p < 2; ++p) {
    slots.push_back({ProgramJob(bin, p, c, dir), {}, {}});
    Job pinned = ProgramJob(bin, p, c, dir);
    pinned.one_cpu = true;
    slots.push_back({pinned, {}, {}});
    for (int t : thread_counts) {
      Job threaded = ProgramJob(bin, p, c, dir);
      threaded.env.push_back({"GABBLOR_THREADS", std::to_string(t)});
      slots.push_back({threaded, {}, {}});
    }
  }
  for (int r = 0; r < runs; ++r) {
    for (Slot& s : slots) {
      double seconds = 0, peak = 0;
      for (int k = 0; k < c.repeat; ++k) {
        const Measure m = Run(s.job);
        if (m.status != 0) {
          std::fprintf(stderr, "%s failed on %s (status %d)\n", s.job.args[0].c_str(), c.path.c_str(), m.status);
          return false;
        }
        seconds += m.seconds;
        peak = std::max(peak, m.peak_mb);
      }
      s.wall.push_back(seconds / c.repeat);
      s.peak.push_back(peak);
    }
  }
  std::size_t i = 0;
  out.wc_peak_mb = Median(slots[i].peak);
  out.wc = Median(slots[i++].wall);
  for (int p = 0; p < 2; ++p) {
    out.peak_mb[p] = Median(slots[i].peak);
    out.wall[p] = Median(slots[i++].wall);
    out.one_cpu[p] = Median(slots[i++].wall);
    for (int t : thread_counts) out.threads[p][t] = Median(slots[i++].wall);
  }
  return true;
}

std::string Seconds(double s) {
  char buf[32];
  std::snprintf(buf, sizeof buf, s < 0.1 ? "%.4f" : "%.3f", s);
  return buf;
}

const char kMainHeader[] =
    "| program | corpus | wall s | one CPU s | wc -w s | x wc -w | one CPU x wc -w | peak MB | "
    "peak B / corpus B | ns / token |\n|---|---|---|---|---|---|---|---|---|---|\n";

void PrintRows(const Corpus& c, const Result& r) {
  for (int p = 0; p < 2; ++p) {
    std::printf("| %s | %s | %s | %s | %s | %.2f | %.2f | %.0f | %.2f | %.0f |\n", kPrograms[p], c.name.c_str(),
                Seconds(r.wall[p]).c_str(), Seconds(r.one_cpu[p]).c_str(), Seconds(r.wc).c_str(),
                r.wall[p] / r.wc, r.one_cpu[p] / r.wc, r.peak_mb[p], r.peak_mb[p] * 1048576.0 / c.bytes,
                r.wall[p] * 1e9 / c.tokens);
  }
  std::fflush(stdout);
}

// Regeneration: a minimum no text reaches, so every run makes the bound's
// worth of texts; the time beyond a plain run, per text.
void PrintRegeneration(const std::string& bin, const std::string& dir, const std::vector<const Corpus*>& corpora,
                       int runs) {
  std::printf("\nRegeneration under -n: a minimum no text reaches, so each run draws the bound's 10,000 texts; "
              "the time beyond a plain run, medians of %d round%s:\n\n", runs, runs == 1 ? "" : "s");
  std::printf("| program | corpus | mean text bytes | extra s for 10000 texts | texts / s |\n");
  std::printf("|---|---|---|---|---|\n");
  for (const Corpus* c : corpora) {
    for (int p = 0; p < 2; ++p) {
      const Job plain = ProgramJob(bin, p, *c, dir);
      Job regen = plain;
      regen.args.insert(regen.args.end(), {"-n", "30000"});
      std::vector<double> a, b;
      double bytes = 0;
      for (int r = 0; r < runs; ++r) {
        a.push_back(Run(plain).seconds);
        std::ifstream text(plain.args[2], std::ios::binary | std::ios::ate);
        bytes += static_cast<double>(text.tellg());
        b.push_back(Run(regen).seconds);
      }
      const double extra = std::max(1e-9, Median(b) - Median(a));
      std::printf("| %s | %s | %.0f | %.3f | %.0f |\n", kPrograms[p], c->name.c_str(),
                  bytes / static_cast<double>(a.size()), extra, 10000 / extra);
      std::fflush(stdout);
    }
  }
}

}  // namespace

// The flood corpora beside their controls. The pair flood is crafted for the
// ids a one-thread read gives, so it runs on one thread.
bool PrintFloods(const std::string& bin, const std::string& dir, int runs) {
  struct Flood {
    const char* kind;
    std::uint64_t bytes;
    const char* threads;  // GABBLOR_THREADS, or nullptr for all CPUs
  };
  const Flood floods[] = {{"flood-words", 20000000, nullptr}, {"flood-pairs", 10000000, "1"}};
  std::printf("\nCorpora crafted to flood the hash tables of the previous release (its hashes were fixed and "
              "public), beside controls of the same shape: wall time, medians of %d round%s:\n\n",
              runs, runs == 1 ? "" : "s");
  std::printf("| program | corpus | threads | crafted s | control s | crafted / control |\n|---|---|---|---|---|---|\n");
  for (const Flood& f : floods) {
    Corpus crafted, control;
    if (!MakeCorpus(bin, dir, f.kind, f.bytes, "", crafted) ||
        !MakeCorpus(bin, dir, std::string(f.kind) + "-control", f.bytes, "", control))
      return false;
    for (int p = 0; p < 2; ++p) {
      std::vector<double> wall[2];
      for (int r = 0; r < runs; ++r)
        for (int k = 0; k < 2; ++k) {
          Job job = ProgramJob(bin, p, k == 0 ? crafted : control, dir);
          if (f.threads) job.env.push_back({"GABBLOR_THREADS", f.threads});
          const Measure m = Run(job);
          if (m.status != 0) return false;
          wall[k].push_back(m.seconds);
        }
      const double a = Median(wall[0]), b = Median(wall[1]);
      std::printf("| %s | %s | %s | %s | %s | %.2f |\n", kPrograms[p], f.kind, f.threads ? f.threads : "all",
                  Seconds(a).c_str(), Seconds(b).c_str(), a / b);
    }
  }
  std::fflush(stdout);
  return true;
}

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: corpus_bench BINDIR OUTDIR [RUNS [big]]\n");
    return 2;
  }
  const std::string bin = argv[1], dir = argv[2];
  const int runs = argc > 3 ? std::max(1, std::atoi(argv[3])) : 3;
  const bool big = argc > 4 && std::strcmp(argv[4], "big") == 0;
  const int cpus = CpuCount();

  struct Plan {
    const char* kind;
    std::uint64_t bytes;
    const char* label;
  };
  std::vector<Plan> plans = {{"gentle", 1000000, "1MB"},    {"gentle", 10000000, "10MB"},
                             {"gentle", 100000000, "100MB"}, {"diverse", 1000000, "1MB"},
                             {"diverse", 10000000, "10MB"},  {"diverse", 100000000, "100MB"},
                             {"prose", 4500000, "4.5MB"},    {"poem", 2000, "2kB"}};
  if (big) plans.push_back({"diverse", 1000000000, "1GB"});
  std::vector<Corpus> corpora(plans.size() + 1);
  for (std::size_t i = 0; i < plans.size(); ++i)
    if (!MakeCorpus(bin, dir, plans[i].kind, plans[i].bytes, plans[i].label, corpora[i])) return 1;
  auto index_of = [&](const std::string& name) {
    for (std::size_t i = 0; i < plans.size(); ++i)
      if (corpora[i].name == name) return i;
    std::abort();
  };
  const std::size_t gentle1 = index_of("gentle 1MB"), gentle100 = index_of("gentle 100MB"),
                    diverse10 = index_of("diverse 10MB"), diverse100 = index_of("diverse 100MB");
  corpora[index_of("poem 2kB")].repeat = 20;  // a run takes milliseconds

  // Many small files: the 10 MB diverse corpus cut into 5 kB files.
  Corpus& parts = corpora.back();
  const Corpus& source = corpora[diverse10];
  const std::string folder = dir + "/diverse_10MB_parts";
  if (!Exists(folder + ".list0")) SplitCorpus(source.path, folder, 5000);
  int files = 0;
  for (char ch : ReadFile(folder + ".list0")) files += ch == '\0';
  parts.name = "diverse 10MB in " + std::to_string(files) + " files of 5kB";
  parts.path = folder + ".list";
  parts.wc_arg = "--files0-from=" + folder + ".list0";
  parts.listed = true;
  parts.bytes = source.bytes;
  parts.tokens = 0;
  for (int n = 0; n < files; ++n) parts.tokens += CountTokens(folder + "/" + std::to_string(n) + ".txt");

  std::printf("Measured on %d CPUs, medians of %d round%s.\n\n", cpus, runs, runs == 1 ? "" : "s");
  std::printf("What each corpus holds: tokens as the programs read them, and the exact counts of distinct tokens, "
              "pairs and triples (corpus_gen count; left out at 1 GB and for the split corpus):\n\n");
  std::printf("| corpus | bytes | tokens | distinct tokens | distinct pairs | distinct triples |\n");
  std::printf("|---|---|---|---|---|---|\n");
  for (const Corpus& c : corpora) {
    std::printf("| %s | %.0f | %s | %s | %s | %s |\n", c.name.c_str(), c.bytes,
                Count(c.tokens).c_str(), Count(CountField(c.counts, "distinct_tokens")).c_str(),
                Count(CountField(c.counts, "distinct_pairs")).c_str(),
                Count(CountField(c.counts, "distinct_triples")).c_str());
  }

  std::printf("\nEach program on each corpus: wall time on all CPUs and pinned to one, both against LC_ALL=C "
              "wc -w's time in the same round, peak resident memory, ns per token (medians of %d round%s):\n\n%s",
              runs, runs == 1 ? "" : "s", kMainHeader);
  std::fflush(stdout);
  std::vector<int> thread_counts;
  for (int t : {1, 2, 4, 8})
    if (t <= cpus) thread_counts.push_back(t);
  // The 1 GB corpus is measured last, after every other table is out: it
  // is the run that may not fit in memory.
  const std::size_t giga = big ? index_of("diverse 1GB") : corpora.size();
  std::vector<Result> results(corpora.size());
  for (std::size_t i = 0; i < corpora.size(); ++i) {
    if (i == giga) continue;
    if (!MeasureCorpus(bin, dir, corpora[i], runs, i == diverse100 ? thread_counts : std::vector<int>{}, results[i]))
      return 1;
    PrintRows(corpora[i], results[i]);
  }

  auto per_token = [&](std::size_t i, int p) { return results[i].wall[p] * 1e9 / corpora[i].tokens; };
  std::printf("\n");
  for (int p = 0; p < 2; ++p)
    std::printf("%s: ns / token at 100 MB is %.2f x that at 1 MB (gentle), %.2f x that at 10 MB (diverse)\n",
                kPrograms[p], per_token(gentle100, p) / per_token(gentle1, p),
                per_token(diverse100, p) / per_token(diverse10, p));

  const Result& scale = results[diverse100];
  std::printf("\nThread scaling on diverse 100MB (GABBLOR_THREADS; unset means all %d CPUs):\n\n", cpus);
  std::printf("| program | threads | wall s | speed-up over 1 | x wc -w |\n|---|---|---|---|---|\n");
  for (int p = 0; p < 2; ++p) {
    const double one = scale.threads[p].count(1) ? scale.threads[p].at(1) : scale.one_cpu[p];
    for (const auto& [t, wall] : scale.threads[p])
      std::printf("| %s | %d | %s | %.2f | %.2f |\n", kPrograms[p], t, Seconds(wall).c_str(), one / wall,
                  wall / scale.wc);
    std::printf("| %s | all (%d) | %s | %.2f | %.2f |\n", kPrograms[p], cpus, Seconds(scale.wall[p]).c_str(),
                one / scale.wall[p], scale.wall[p] / scale.wc);
  }
  for (int t : {2, 4, 8})
    if (t > cpus) std::printf("(%d threads skipped: more than the %d CPUs)\n", t, cpus);
  std::fflush(stdout);

  PrintRegeneration(bin, dir, {&corpora[gentle100], &parts}, std::max(1, runs / 2));

  // A reference: the three commands on a real book and on a corpus.
  Corpus book;
  Result book_result;
  const bool have_book = Exists(dir + "/kjv.txt");
  if (have_book) {
    book.path = book.wc_arg = dir + "/kjv.txt";
    // Its size from stat, not by reading it here: memory this process
    // holds when it forks counts in the peak of the command it runs.
    struct stat st{};
    if (stat(book.path.c_str(), &st) != 0) return 1;
    book.bytes = static_cast<double>(st.st_size);
    book.tokens = CountTokens(book.path);
    char label[64];
    std::snprintf(label, sizeof label, "KJV Bible %.1fMB", book.bytes / 1e6);
    book.name = label;
    if (!MeasureCorpus(bin, dir, book, runs, {}, book_result)) return 1;
  }
  std::printf("\nReference: LC_ALL=C wc -w and both programs on %sthe 10 MB diverse corpus, wall time on all "
              "CPUs and peak resident memory (medians of %d round%s):\n\n",
              have_book ? "a real book (the King James Bible, from Debian's bible-kjv) and on " : "", runs,
              runs == 1 ? "" : "s");
  std::printf("| command | input | wall s | peak MB | x wc -w |\n|---|---|---|---|---|\n");
  auto reference = [&](const Corpus& c, const Result& r) {
    std::printf("| wc -w | %s | %s | %.1f | 1.00 |\n", c.name.c_str(), Seconds(r.wc).c_str(), r.wc_peak_mb);
    for (int p = 0; p < 2; ++p)
      std::printf("| %s | %s | %s | %.1f | %.2f |\n", kPrograms[p], c.name.c_str(), Seconds(r.wall[p]).c_str(),
                  r.peak_mb[p], r.wall[p] / r.wc);
  };
  if (have_book) reference(book, book_result);
  reference(corpora[diverse10], results[diverse10]);
  if (!have_book)
    std::printf("\n(no book: the King James Bible's rows need Debian's bible-kjv, which bench.sh installs "
                "where it can; skipped)\n");
  std::fflush(stdout);

  if (!PrintFloods(bin, dir, runs)) return 1;

  if (big) {
    std::printf("\nThe 1 GB diverse corpus (one round), beside the 10 MB one:\n\n%s", kMainHeader);
    PrintRows(corpora[diverse10], results[diverse10]);
    std::fflush(stdout);
    if (!MeasureCorpus(bin, dir, corpora[giga], 1, {}, results[giga])) return 1;
    PrintRows(corpora[giga], results[giga]);
    std::printf("\n");
    for (int p = 0; p < 2; ++p)
      std::printf("%s: ns / token at 1 GB (diverse, one round) is %.0f, %.2f x the %.0f at 10 MB\n", kPrograms[p],
                  per_token(giga, p), per_token(giga, p) / per_token(diverse10, p), per_token(diverse10, p));
  }

  // Seconds and peak memory per corpus size, for the plot: one block per
  // kind.
  std::ofstream plot(dir + "/plot.dat");
  plot << "# MB wc_s gabblor1_s gabblor2_s gabblor1_peak_MB gabblor2_peak_MB\n";
  for (const char* kind : {"gentle", "diverse"}) {
    plot << "# " << kind << "\n";
    for (std::size_t i = 0; i < plans.size(); ++i)
      if (std::strcmp(plans[i].kind, kind) == 0)
        plot << corpora[i].bytes / 1e6 << " " << results[i].wc << " " << results[i].wall[0] << " "
             << results[i].wall[1] << " " << results[i].peak_mb[0] << " " << results[i].peak_mb[1] << "\n";
    plot << "\n\n";
  }
  return 0;
}
