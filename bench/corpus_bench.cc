// The benchmark. Builds its corpora with corpus_gen (fixed seeds), then runs
// `LC_ALL=C wc -w`, gabblor1 and gabblor2 on each, side by side: every
// round runs each measurement once, so all of them see the same machine,
// and the tables give medians over the rounds.
//
//   corpus_bench BINDIR OUTDIR [RUNS [big [BEFOREDIR]]]
//
// Corpora: gentle (a million-word vocabulary) and diverse (millions of
// distinct tokens, tens of millions of distinct triples) at 1, 10 and
// 100 MB, made-up prose of 4.5 MB, a 2 kB poem (timed over many runs), and
// the 10 MB diverse corpus cut into 5 kB files read through -l. With `big`,
// a 3 GB diverse corpus too (the earlier gabblor2 peaks near 15 GB on it)
// and the first 1 MB of the real book. A real book too, where OUTDIR/kjv.txt
// holds one (bench.sh writes the King James Bible there from Debian's
// bible-kjv when it is installed).
//
// BEFOREDIR holds the programs of an earlier build (bench.sh builds an
// earlier release there). With it, the earlier programs run
// beside the current ones, in the same rounds, on the corpora the goals
// table compares: the diverse 10 MB, 100 MB and 3 GB corpora, the book's
// first 1 MB and the poem.
//
// Tables, in Markdown, each after a caption:
// - what each corpus holds (tokens, distinct tokens, pairs, triples);
// - per corpus and program: wall time with all the CPUs the process may use,
//   wall time pinned to one CPU (as `taskset -c 0` does), both against
//   wc -w, peak resident memory, peak bytes per corpus byte, ns per token;
// - thread scaling on the 100 MB diverse corpus, GABBLOR_THREADS = 1, 2, 4,
//   8 and unset (all CPUs), counts above the CPUs skipped;
// - the build's stages on the 100 MB diverse corpus, all CPUs and one, from
//   the programs' own GABBLOR_STAGES report;
// - how many texts per second regeneration for a line minimum reaches;
// - a reference: wc -w and both programs, wall time and peak memory, on the
//   book and on the 10 MB diverse corpus (the book's rows are left out,
//   with a note, when there is none);
// - the flood corpora (corpus_gen flood-*), crafted against the fixed
//   hashes of the previous release, and against this one's word table
//   (flood-bank, on one CPU and all), beside their controls of the same
//   shape: wall time of both programs and the ratio crafted / control;
// - the skew corpora (corpus_gen hub-*: one word, or one pair context,
//   followed by millions of distinct words) beside spread twins of as many
//   tokens: wall time and the ratio crafted / twin;
// - with `big`, last (one round: it takes minutes), the 3 GB corpus beside
//   the 100 MB one and ns per token at each; then the goals table (each goal
//   of the lean model, the earlier build's figure, the current one and
//   their ratio),
//   bytes per distinct pair and triple at peak and in the finished model,
//   and how much such text each program takes per GB of memory; then the
//   budgeted runs (MeasureBudgeted: GABBLOR_MEMORY=1G and a 2 GiB memory
//   cgroup, beside an unbounded run of the same seed, with the spill's
//   bytes, the scratch folder's peak against its prediction, the same
//   text, and the largest corpus per GB of memory and of free disk). A run that
//   would not fit in the memory the system has free is skipped, and one
//   that leaves it too little is stopped; either with a note. Last the
//   kept model's goals (GABBLOR_MODEL, files in OUTDIR removed after), on
//   the 3 GB and 100 MB diverse corpora and the book's first 1 MB: a build
//   keeping no model, one writing it and a run drawing from it, in the same
//   rounds, with their ratios; a cold first text from the 3 GB corpus's
//   model, the page cache dropped (as root; else skipped, with a note); the
//   model file's bytes against its heap bytes; the disk's write speed.
// It also writes OUTDIR/plot.dat, seconds and peak memory per corpus size
// for the gentle and diverse corpora, which bench/plot.gp draws.
#include <dirent.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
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

// One program the bench runs: the current build's or the earlier one's.
struct Program {
  std::string name;  // gabblor1 or gabblor2
  std::string path;
  bool before = false;
  std::string Label() const { return before ? name + " before" : name; }
};

// Memory the system keeps free: a run is skipped when its estimated peak
// would leave less than kSpareMb, and stopped when less than kFloorMb is
// left while it runs (other work shares the machine).
constexpr double kSpareMb = 1024;
constexpr double kFloorMb = 768;

struct Measure {
  double seconds;
  double peak_mb;
  int status;
  bool stopped;     // killed: the system's free memory fell under kFloorMb
  double least_mb;  // the least free memory seen while it ran (a watched run)
  double scratch_peak = 0;  // bytes: the most its files in the job's scratch folder took at once
};

// One command to time: its arguments, variables set for it, whether it is
// pinned to one CPU, where its error stream goes (or nowhere), and whether
// the system's free memory is watched while it runs.
struct Job {
  std::vector<std::string> args;
  std::vector<std::pair<std::string, std::string>> env;
  bool one_cpu = false;
  std::string err_path;
  bool watch_memory = false;
  // A scratch folder whose files the run holds open are summed while it
  // runs (a watched job), and a cgroup folder it runs in (its process
  // written to cgroup.procs before it starts).
  std::string scratch_dir, cgroup;
};

// The bytes taken on disk by the files pid holds open in folder, each once
// (scratch files have no name: they are found through /proc/PID/fd).
double HeldBytes(pid_t pid, const std::string& folder) {
  const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
  std::vector<ino_t> seen;
  double bytes = 0;
  if (DIR* d = opendir(fds.c_str())) {
    while (const dirent* e = readdir(d)) {
      const std::string link = fds + "/" + e->d_name;
      char target[4096];
      const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
      if (n <= 0) continue;
      target[n] = '\0';
      struct stat st{};
      if (std::strncmp(target, (folder + "/").c_str(), folder.size() + 1) != 0 || stat(link.c_str(), &st) != 0 ||
          std::find(seen.begin(), seen.end(), st.st_ino) != seen.end())
        continue;
      seen.push_back(st.st_ino);
      bytes += static_cast<double>(st.st_blocks) * 512;
    }
    closedir(d);
  }
  return bytes;
}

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

// A field of /proc/meminfo in MB (2^20 bytes); -1 when there is none.
double MeminfoMb(const char* field) {
  std::ifstream in("/proc/meminfo");
  std::string key;
  double kb = 0;
  std::string unit;
  while (in >> key >> kb >> unit)
    if (key == std::string(field) + ":") return kb / 1024;
  return -1;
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
// resident memory. A watched job's end is awaited as a signal, so that the
// free memory can be read every 20 ms meanwhile without delaying the end.
Measure Run(const Job& job) {
  sigset_t child_ended, old_mask;
  sigemptyset(&child_ended);
  sigaddset(&child_ended, SIGCHLD);
  if (job.watch_memory) sigprocmask(SIG_BLOCK, &child_ended, &old_mask);
  const double start = Now();
  const pid_t pid = fork();
  if (pid == 0) {
    if (job.watch_memory) sigprocmask(SIG_SETMASK, &old_mask, nullptr);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    if (job.err_path.empty()) {
      dup2(null, 2);
    } else {
      const int err = open(job.err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(err < 0 ? null : err, 2);
    }
    for (const auto& [name, value] : job.env) setenv(name.c_str(), value.c_str(), 1);
    if (job.one_cpu) PinToOneCpu();
    if (!job.cgroup.empty()) {
      std::ofstream procs(job.cgroup + "/cgroup.procs");
      procs << getpid() << std::endl;
      if (!procs) _exit(126);
    }
    std::vector<char*> argv;
    for (const std::string& a : job.args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  bool stopped = false;
  double least = -1, held = 0;
  if (job.watch_memory) {
    const timespec tick{0, job.scratch_dir.empty() ? 20000000 : 5000000};
    for (;;) {
      sigtimedwait(&child_ended, nullptr, &tick);
      siginfo_t info{};
      if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid)
        break;
      if (!job.scratch_dir.empty()) held = std::max(held, HeldBytes(pid, job.scratch_dir));
      const double free_mb = MeminfoMb("MemAvailable");
      if (free_mb >= 0 && (least < 0 || free_mb < least)) least = free_mb;
      if (free_mb >= 0 && free_mb < kFloorMb && !stopped) {
        kill(pid, SIGKILL);
        stopped = true;
      }
    }
  }
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  const double seconds = Now() - start;
  if (job.watch_memory) sigprocmask(SIG_SETMASK, &old_mask, nullptr);
  return {seconds, static_cast<double>(usage.ru_maxrss) / 1024.0,
          WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0), stopped, least,
          held};
}

double Median(std::vector<double> v) {
  if (v.empty()) return -1;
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

// Writes (once) the first bytes of the book, up to `bytes` and cut after
// its last line feed there, to path.
bool CutBook(const std::string& book, std::size_t bytes, const std::string& path) {
  if (Exists(path)) return true;
  std::string head = ReadFile(book).substr(0, bytes);
  const std::size_t line_end = head.rfind('\n');
  if (line_end == std::string::npos) return false;
  head.resize(line_end + 1);
  std::ofstream(path + ".part", std::ios::binary) << head;
  return std::rename((path + ".part").c_str(), path.c_str()) == 0;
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

// Exact distinct counts (corpus_gen count), kept beside the corpus; too
// costly past 100 MB.
bool CountCorpus(const std::string& bin, Corpus& c) {
  if (c.bytes > 100000000) return true;
  const std::string count_path = c.path + ".count";
  if (!Exists(count_path)) {
    const std::string cmd = "'" + bin + "/corpus_gen' count '" + c.path + "' > '" + count_path + ".part'";
    if (std::system(cmd.c_str()) != 0 || std::rename((count_path + ".part").c_str(), count_path.c_str()) != 0)
      return false;
  }
  c.counts = ReadFile(count_path);
  return true;
}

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
  return CountCorpus(bin, c);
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

// The build's stages as a program reports them (GABBLOR_STAGES): medians
// over the rounds of each stage's seconds and resident MB, in the order the
// program gives them, and of the finished model's bytes.
struct Stages {
  std::vector<std::string> names;
  std::vector<double> seconds, resident_mb;
  double model_bytes = -1;
};

// One round's report, from the program's error stream.
struct StageReport {
  std::vector<std::pair<std::string, double>> seconds, resident_mb, anonymous_mb;
  double model_bytes = -1;
  // A windowed build's: its budget and what set it, its windows and
  // batches, the spill's bytes and as predicted, the scratch folder's peak
  // as predicted.
  std::string budget;
  double windows = -1, batches = -1, spill = -1, spill_predicted = -1, peak_predicted = -1;
};

StageReport ParseStages(const std::string& err) {
  StageReport report;
  std::istringstream lines(err);
  std::string line;
  while (std::getline(lines, line)) {
    char stage[64];
    double seconds = 0, mb = -1;
    unsigned long long bytes = 0;
    const std::size_t colon = line.find(": ");
    if (colon == std::string::npos) continue;
    const char* rest = line.c_str() + colon + 2;
    double anonymous = -1;
    unsigned long long n[5] = {};
    const int got = std::sscanf(rest, "stage %63s %lf s, resident %lf MB, anonymous %lf MB", stage, &seconds, &mb,
                                &anonymous);
    if (got >= 2) {
      report.seconds.push_back({stage, seconds});
      report.resident_mb.push_back({stage, got >= 3 ? mb : -1});
      report.anonymous_mb.push_back({stage, got == 4 ? anonymous : -1});
    } else if (std::sscanf(rest, "model %llu bytes", &bytes) == 1) {
      report.model_bytes = static_cast<double>(bytes);
    } else if (std::strncmp(rest, "budget ", 7) == 0) {
      report.budget = rest + 7;
    } else if (std::sscanf(rest, "spill %llu windows, %llu batches, %llu bytes (predicted %llu), scratch peak "
                                 "predicted %llu bytes", &n[0], &n[1], &n[2], &n[3], &n[4]) == 5) {
      report.windows = static_cast<double>(n[0]);
      report.batches = static_cast<double>(n[1]);
      report.spill = static_cast<double>(n[2]);
      report.spill_predicted = static_cast<double>(n[3]);
      report.peak_predicted = static_cast<double>(n[4]);
    }
  }
  return report;
}

Stages MedianStages(const std::vector<StageReport>& reports) {
  Stages out;
  std::map<std::string, std::vector<double>> seconds, mb;
  std::vector<double> model;
  for (const StageReport& r : reports) {
    for (std::size_t i = 0; i < r.seconds.size(); ++i) {
      const std::string& name = r.seconds[i].first;
      if (std::find(out.names.begin(), out.names.end(), name) == out.names.end()) out.names.push_back(name);
      seconds[name].push_back(r.seconds[i].second);
      if (r.resident_mb[i].second >= 0) mb[name].push_back(r.resident_mb[i].second);
    }
    if (r.model_bytes >= 0) model.push_back(r.model_bytes);
  }
  for (const std::string& name : out.names) {
    out.seconds.push_back(Median(seconds[name]));
    out.resident_mb.push_back(Median(mb[name]));
  }
  out.model_bytes = Median(model);
  return out;
}

// One program's measurements on one corpus, medians over the rounds; -1
// for what was not measured, with the reason in `note` when it was meant
// to be.
struct Row {
  double wall = -1, one_cpu = -1, peak_mb = -1;
  std::map<int, double> threads;  // GABBLOR_THREADS -> wall
  Stages stages, one_cpu_stages;  // with `stages`
  std::string note;
};

struct Result {
  double wc = 0, wc_peak_mb = 0;
  std::vector<Row> rows;  // by program
};

// What MeasureCorpus runs on a corpus.
struct Options {
  std::vector<std::size_t> programs;  // indices into the program list
  std::vector<int> thread_counts;     // GABBLOR_THREADS runs, current programs only
  bool one_cpu = true;                // pinned runs of the current programs
  bool before_one_cpu = true;         // and of the earlier ones
  bool stages = false;                // the current programs report their stages
  std::vector<double> need_mb;        // by program, estimated peaks (-1: unknown): memory is checked and watched
};

Job ProgramJob(const Program& prog, const Corpus& c, const std::string& dir) {
  Job job;
  job.args = {prog.path, c.path, dir + "/text_" + prog.name + (prog.before ? "_before" : "") + ".txt"};
  if (c.listed) job.args.push_back("-l");
  return job;
}

// One measurement MeasureCorpus makes in every round, and what it got.
enum class SlotKind { kWc, kAll, kOneCpu, kThreads };
struct Slot {
  Job job;
  SlotKind kind;
  std::size_t program = 0;
  int threads = 0;
  std::vector<double> wall, peak;
  std::vector<StageReport> stages;
};

// The measurements of a round on c: wc -w, then each chosen program on all
// CPUs, pinned and with each thread count.
std::vector<Slot> MakeSlots(const std::vector<Program>& programs, const std::string& dir, const Corpus& c,
                            const Options& o) {
  std::vector<Slot> slots;
  auto add = [&](const Job& job, SlotKind kind, std::size_t program, int threads) {
    slots.emplace_back();
    slots.back().job = job;
    slots.back().kind = kind;
    slots.back().program = program;
    slots.back().threads = threads;
  };
  Job wc;
  wc.args = {"wc", "-w", c.wc_arg};
  wc.env = {{"LC_ALL", "C"}};
  add(wc, SlotKind::kWc, 0, 0);
  for (std::size_t p : o.programs) {
    const Program& prog = programs[p];
    const bool watch = !o.need_mb.empty();
    Job all = ProgramJob(prog, c, dir);
    all.watch_memory = watch;
    if (o.stages && !prog.before) {
      all.env.push_back({"GABBLOR_STAGES", "1"});
      all.err_path = dir + "/stages.err";
    }
    add(all, SlotKind::kAll, p, 0);
    if (prog.before ? o.before_one_cpu : o.one_cpu) {
      Job pinned = all;
      pinned.one_cpu = true;
      add(pinned, SlotKind::kOneCpu, p, 0);
    }
    if (prog.before) continue;
    for (int t : o.thread_counts) {
      Job threaded = ProgramJob(prog, c, dir);
      threaded.env.push_back({"GABBLOR_THREADS", std::to_string(t)});
      add(threaded, SlotKind::kThreads, p, t);
    }
  }
  return slots;
}

// One round of a slot: skipped (noted in row) when its program would not
// fit in the free memory, else c.repeat runs, stopped (noted) when memory
// runs short. False when a run fails.
bool RunSlot(const Corpus& c, const Options& o, Slot& s, Row& row) {
  if (s.kind != SlotKind::kWc && !row.note.empty()) return true;  // skipped or stopped: not again
  if (s.job.watch_memory) {
    const double free_mb = MeminfoMb("MemAvailable");
    if (free_mb >= 0 && o.need_mb[s.program] > 0 && o.need_mb[s.program] > free_mb - kSpareMb) {
      char note[160];
      std::snprintf(note, sizeof note, "skipped: it would peak near %.0f MB and %.0f MB are free", o.need_mb[s.program],
                    free_mb);
      row.note = note;
      return true;
    }
  }
  double seconds = 0, peak = 0;
  for (int k = 0; k < c.repeat; ++k) {
    const Measure m = Run(s.job);
    if (m.stopped) {
      char note[160];
      std::snprintf(note, sizeof note, "stopped: free memory fell under %.0f MB (at a peak of %.0f MB)", kFloorMb,
                    m.peak_mb);
      row.note = note;
      break;
    }
    if (m.status != 0) {
      std::fprintf(stderr, "%s failed on %s (status %d)\n", s.job.args[0].c_str(), c.path.c_str(), m.status);
      return false;
    }
    seconds += m.seconds;
    peak = std::max(peak, m.peak_mb);
    if (!s.job.err_path.empty()) s.stages.push_back(ParseStages(ReadFile(s.job.err_path)));
  }
  if (s.kind != SlotKind::kWc && !row.note.empty()) return true;
  s.wall.push_back(seconds / c.repeat);
  s.peak.push_back(peak);
  return true;
}

// The slots' medians, into out.
void CollectSlots(const std::vector<Slot>& slots, Result& out) {
  for (const Slot& s : slots) {
    Row& row = out.rows[s.program];
    switch (s.kind) {
      case SlotKind::kWc:
        out.wc = Median(s.wall);
        out.wc_peak_mb = Median(s.peak);
        break;
      case SlotKind::kAll:
        row.wall = Median(s.wall);
        row.peak_mb = Median(s.peak);
        row.stages = MedianStages(s.stages);
        break;
      case SlotKind::kOneCpu:
        row.one_cpu = Median(s.wall);
        row.one_cpu_stages = MedianStages(s.stages);
        break;
      case SlotKind::kThreads:
        if (!s.wall.empty()) row.threads[s.threads] = Median(s.wall);
        break;
    }
  }
}

// Times wc -w and the chosen programs on c, `runs` rounds, each round
// running every measurement once.
bool MeasureCorpus(const std::vector<Program>& programs, const std::string& dir, const Corpus& c, int runs,
                   const Options& o, Result& out) {
  std::vector<Slot> slots = MakeSlots(programs, dir, c, o);
  out.rows.assign(programs.size(), Row{});
  for (int r = 0; r < runs; ++r)
    for (Slot& s : slots)
      if (!RunSlot(c, o, s, out.rows[s.program])) return false;
  CollectSlots(slots, out);
  return true;
}

std::string Seconds(double s) {
  if (s < 0) return "-";
  char buf[32];
  std::snprintf(buf, sizeof buf, s < 0.1 ? "%.4f" : "%.3f", s);
  return buf;
}

// A figure to `digits` decimals, or "-" for none.
std::string Fixed(double v, int digits) {
  if (v < 0 || std::isnan(v)) return "-";
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.*f", digits, v);
  return buf;
}

// a / b, or -1 when either is missing.
double Ratio(double a, double b) { return a < 0 || b <= 0 ? -1 : a / b; }

const char kMainHeader[] =
    "| program | corpus | wall s | one CPU s | wc -w s | x wc -w | one CPU x wc -w | peak MB | "
    "peak B / corpus B | ns / token |\n|---|---|---|---|---|---|---|---|---|---|\n";

void PrintRows(const std::vector<Program>& programs, const Corpus& c, const Result& r) {
  for (std::size_t p = 0; p < r.rows.size(); ++p) {
    const Row& row = r.rows[p];
    if (!row.note.empty()) {
      std::printf("| %s | %s | %s | - | - | - | - | - | - | - |\n", programs[p].Label().c_str(), c.name.c_str(),
                  row.note.c_str());
      continue;
    }
    if (row.wall < 0) continue;
    std::printf("| %s | %s | %s | %s | %s | %s | %s | %.0f | %.2f | %.0f |\n", programs[p].Label().c_str(),
                c.name.c_str(), Seconds(row.wall).c_str(), Seconds(row.one_cpu).c_str(), Seconds(r.wc).c_str(),
                Fixed(Ratio(row.wall, r.wc), 2).c_str(), Fixed(Ratio(row.one_cpu, r.wc), 2).c_str(), row.peak_mb,
                row.peak_mb * 1048576.0 / c.bytes, row.wall * 1e9 / c.tokens);
  }
  std::fflush(stdout);
}

// The stage report of the current programs on one corpus, all CPUs and one.
void PrintStages(const std::vector<Program>& programs, const Corpus& c, const Result& r, int runs) {
  std::vector<std::string> names;
  for (std::size_t p = 0; p < r.rows.size(); ++p)
    for (const Stages* s : {&r.rows[p].stages, &r.rows[p].one_cpu_stages})
      for (const std::string& n : s->names)
        if (std::find(names.begin(), names.end(), n) == names.end()) names.push_back(n);
  std::printf("\nThe build's stages on %s, as the programs report them (GABBLOR_STAGES: seconds from the end of "
              "the stage before, or from the start; resident memory at each stage's end), medians of %d round%s, "
              "from the runs of the table above:\n\n",
              c.name.c_str(), runs, runs == 1 ? "" : "s");
  if (names.empty()) {
    std::printf("(no stage lines: the programs wrote none)\n");
    return;
  }
  std::printf("| program | CPUs |");
  for (const std::string& n : names) std::printf(" %s s |", n.c_str());
  std::printf(" sum s | wall s | resident MB after each | model MB |\n|---|---|");
  for (std::size_t i = 0; i < names.size() + 4; ++i) std::printf("---|");
  std::printf("\n");
  for (std::size_t p = 0; p < r.rows.size(); ++p) {
    const Row& row = r.rows[p];
    if (programs[p].before || row.wall < 0) continue;
    for (int one = 0; one < 2; ++one) {
      const Stages& s = one ? row.one_cpu_stages : row.stages;
      if (s.names.empty()) continue;
      std::printf("| %s | %s |", programs[p].name.c_str(), one ? "one" : "all");
      double sum = 0;
      std::string resident;
      for (const std::string& n : names) {
        const auto at = std::find(s.names.begin(), s.names.end(), n);
        const std::size_t i = static_cast<std::size_t>(at - s.names.begin());
        const double sec = at == s.names.end() ? -1 : s.seconds[i];
        if (sec > 0) sum += sec;
        std::printf(" %s |", Seconds(sec).c_str());
        if (at != s.names.end()) resident += (resident.empty() ? "" : " / ") + Fixed(s.resident_mb[i], 0);
      }
      std::printf(" %s | %s | %s | %s |\n", Seconds(sum).c_str(), Seconds(one ? row.one_cpu : row.wall).c_str(),
                  resident.c_str(), Fixed(s.model_bytes / 1e6, 1).c_str());
    }
  }
  std::fflush(stdout);
}

// Regeneration: a minimum no text reaches, so every run makes the bound's
// worth of texts; the time beyond a plain run, per text.
void PrintRegeneration(const std::vector<Program>& programs, const std::string& dir,
                       const std::vector<const Corpus*>& corpora, int runs) {
  std::printf("\nRegeneration under -n: a minimum no text reaches, so each run draws the bound's 10,000 texts; "
              "the time beyond a plain run, medians of %d round%s:\n\n", runs, runs == 1 ? "" : "s");
  std::printf("| program | corpus | mean text bytes | extra s for 10000 texts | texts / s |\n");
  std::printf("|---|---|---|---|---|\n");
  for (const Corpus* c : corpora) {
    for (int p = 0; p < 2; ++p) {
      const Job plain = ProgramJob(programs[p], *c, dir);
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
      std::printf("| %s | %s | %.0f | %.3f | %.0f |\n", programs[p].name.c_str(), c->name.c_str(),
                  bytes / static_cast<double>(a.size()), extra, 10000 / extra);
      std::fflush(stdout);
    }
  }
}

// The flood corpora beside their controls. The pair flood is crafted for the
// ids a one-thread read gives, so it runs on one thread.
// A program's median wall times on a crafted corpus and on its control,
// run in turn each round so that both see the same machine; `threads` sets
// GABBLOR_THREADS (nullptr: all CPUs). False when a run fails.
bool CraftedAndControl(const Program& prog, const Corpus& crafted, const Corpus& control, const std::string& dir,
                       int runs, const char* threads, double& crafted_s, double& control_s) {
  std::vector<double> wall[2];
  for (int r = 0; r < runs; ++r)
    for (int k = 0; k < 2; ++k) {
      Job job = ProgramJob(prog, k == 0 ? crafted : control, dir);
      if (threads) job.env.push_back({"GABBLOR_THREADS", threads});
      const Measure m = Run(job);
      if (m.status != 0) return false;
      wall[k].push_back(m.seconds);
    }
  crafted_s = Median(wall[0]);
  control_s = Median(wall[1]);
  return true;
}

bool PrintFloods(const std::vector<Program>& programs, const std::string& bin, const std::string& dir, int runs) {
  struct Flood {
    const char* kind;
    std::uint64_t bytes;
    const char* threads;  // GABBLOR_THREADS, or nullptr for all CPUs
  };
  const Flood floods[] = {{"flood-words", 20000000, nullptr},
                          {"flood-pairs", 10000000, "1"},
                          {"flood-bank", 50000000, "1"},
                          {"flood-bank", 50000000, nullptr}};
  std::printf("\nCorpora crafted to flood the hash tables (flood-words and flood-pairs those of the previous "
              "release, whose hashes were fixed and public; flood-bank this one's word table, cheap tokens "
              "between long texts of one hash for every seed), beside controls of the same shape: wall time, "
              "medians of %d round%s:\n\n",
              runs, runs == 1 ? "" : "s");
  std::printf("| program | corpus | threads | crafted s | control s | crafted / control |\n|---|---|---|---|---|---|\n");
  for (const Flood& f : floods) {
    Corpus crafted, control;
    if (!MakeCorpus(bin, dir, f.kind, f.bytes, "", crafted) ||
        !MakeCorpus(bin, dir, std::string(f.kind) + "-control", f.bytes, "", control))
      return false;
    for (int p = 0; p < 2; ++p) {
      double a = 0, b = 0;
      if (!CraftedAndControl(programs[p], crafted, control, dir, runs, f.threads, a, b)) return false;
      std::printf("| %s | %s | %s | %s | %s | %.2f |\n", programs[p].name.c_str(), f.kind,
                  f.threads ? f.threads : "all", Seconds(a).c_str(), Seconds(b).c_str(), a / b);
    }
  }
  std::fflush(stdout);
  return true;
}

// The skew corpora (corpus_gen hub-*) beside their spread twins of as many
// tokens: wall time on all CPUs and the ratio crafted / twin, into
// ratio[corpus][program] (corpus 0 the hub word, 1 the hub context).
bool PrintSkew(const std::vector<Program>& programs, const std::string& bin, const std::string& dir, int runs,
               std::vector<double> ratio[2]) {
  const char* const kinds[2] = {"hub-word", "hub-context"};
  std::printf("\nSkewed corpora beside spread twins of as many tokens (corpus_gen hub-*: one word, or one pair "
              "context, followed by millions of distinct words; the twins spread the same records over 50,000 "
              "words or 4 million contexts): wall time on all CPUs, medians of %d round%s:\n\n",
              runs, runs == 1 ? "" : "s");
  std::printf("| program | corpus | tokens | crafted s | twin s | crafted / twin |\n|---|---|---|---|---|---|\n");
  for (int k = 0; k < 2; ++k) {
    Corpus crafted, twin;
    if (!MakeCorpus(bin, dir, kinds[k], 50000000, "", crafted) ||
        !MakeCorpus(bin, dir, std::string(kinds[k]) + "-twin", 50000000, "", twin))
      return false;
    ratio[k].assign(programs.size(), -1);
    for (std::size_t p = 0; p < programs.size(); ++p) {
      double a = 0, b = 0;
      if (!CraftedAndControl(programs[p], crafted, twin, dir, runs, nullptr, a, b)) return false;
      ratio[k][p] = a / b;
      std::printf("| %s | %s | %s | %s | %s | %.2f |\n", programs[p].Label().c_str(), kinds[k],
                  Count(crafted.tokens).c_str(), Seconds(a).c_str(), Seconds(b).c_str(), a / b);
      std::fflush(stdout);
    }
  }
  return true;
}

// A goal's row: the figure of the earlier build and of the current one,
// and whether the current one meets the bound (at most `bound`).
void PrintGoal(const char* corpus, const char* program, const char* measure, const std::string& goal, double bound,
               double before, double now, int digits) {
  const char* met = now < 0 || bound < 0 ? "-" : now <= bound ? "yes" : "no";
  std::printf("| %s | %s | %s | %s | %s | %s | %s | %s |\n", corpus, program, measure, goal.c_str(),
              Fixed(before, digits).c_str(), Fixed(now, digits).c_str(), Fixed(Ratio(now, before), 2).c_str(), met);
}

// The kept model's goals (GABBLOR_MODEL) on one corpus and program: each
// round runs a build that keeps no model, a build that writes one (to
// OUTDIR, removed first) and a run drawing from that fresh model, one after
// the other; with `cold`, then a first text from it with the page cache
// dropped. Medians over the rounds; -1 for what was not measured.
struct KeptCase {
  const Corpus* corpus = nullptr;
  std::size_t program = 0;
  int rounds = 1;            // at most the table's rounds
  bool cold = false;         // a first text with the page cache dropped too
  double fresh_bound = 1;    // the goal for fresh / build
  double need_mb = -1;       // the build's peak measured before (-1: unknown): memory is checked and watched
  std::string note;      // why it was skipped or stopped
  std::vector<double> build, write, fresh, first, file_bytes, heap_bytes;
};

// Drops the page cache (`echo 3 > /proc/sys/vm/drop_caches`, after a sync,
// so that every clean page goes): empty when done, else why not.
std::string DropPageCache() {
  if (geteuid() != 0) return "the bench does not run as root, and only root may drop the page cache";
  sync();
  const int fd = open("/proc/sys/vm/drop_caches", O_WRONLY);
  std::string why;
  if (fd < 0 || write(fd, "3\n", 2) != 2) why = std::string("/proc/sys/vm/drop_caches: ") + std::strerror(errno);
  if (fd >= 0) close(fd);
  return why;
}

// A 1 GiB write with fsync, for the disk's sequential write speed (GB/s,
// into disk_gbs).
void MeasureDisk(const std::string& dir, std::vector<double>& disk_gbs) {
  Job disk;
  disk.args = {"dd", "if=/dev/zero", "of=" + dir + "/disk.bin", "bs=1M", "count=1024", "conv=fsync"};
  const Measure d = Run(disk);
  unlink((dir + "/disk.bin").c_str());
  if (d.status == 0) disk_gbs.push_back(1073741824.0 / 1e9 / d.seconds);
}

// False, with the reason in k.note, when k's build would not fit in the
// free memory.
bool KeptFits(KeptCase& k) {
  if (k.need_mb > 0) {
    const double free_mb = MeminfoMb("MemAvailable");
    if (free_mb >= 0 && k.need_mb > free_mb - kSpareMb) {
      k.note = "skipped: a build peaks near " + Fixed(k.need_mb, 0) + " MB and " + Fixed(free_mb, 0) +
               " MB are free";
      return false;
    }
  }
  return true;
}

// One run of a kept case's job, its time added to `seconds` and its stages
// into `report`; a run stopped for memory is noted in k.note. False when it
// fails. A run that reports the build's interning built the model again:
// it was not fresh, and its time is no fresh run's.
bool KeptRun(KeptCase& k, const std::string& model, const Job& job, double& seconds, StageReport* report,
             bool drawn_from_model) {
  const Measure m = Run(job);
  if (m.stopped) {
    k.note = "stopped: free memory fell under " + Fixed(kFloorMb, 0) + " MB (at a peak of " +
             Fixed(m.peak_mb, 0) + " MB)";
    return true;
  }
  if (m.status != 0) {
    std::fprintf(stderr, "%s failed on %s (status %d)\n", job.args[0].c_str(), k.corpus->path.c_str(), m.status);
    return false;
  }
  seconds += m.seconds;
  const StageReport got = ParseStages(job.err_path.empty() ? "" : ReadFile(job.err_path));
  if (drawn_from_model)
    for (const auto& stage : got.seconds)
      if (stage.first == "intern") {
        std::fprintf(stderr, "%s did not draw from %s: it built the model\n", job.args[0].c_str(), model.c_str());
        return false;
      }
  if (report) *report = got;
  return true;
}

// The three jobs of a kept case: a build that keeps no model, one that
// writes it, and a run drawing from it.
struct KeptJobs {
  Job build, keep, fresh;
};

// One round of a kept case's three jobs, k.corpus->repeat times each, their
// means added to k unless a run was stopped. False when a run fails.
bool RunKeptRound(KeptCase& k, const std::string& model, const KeptJobs& jobs) {
  double sums[3] = {0, 0, 0};
  double file_bytes = 0, heap_bytes = 0;
  for (int n = 0; n < k.corpus->repeat && k.note.empty(); ++n) {
    unlink(model.c_str());
    StageReport kept;
    if (!KeptRun(k, model, jobs.build, sums[0], nullptr, false) ||
        (k.note.empty() && !KeptRun(k, model, jobs.keep, sums[1], &kept, false)))
      return false;
    if (!k.note.empty()) break;
    struct stat st{};
    if (stat(model.c_str(), &st) != 0) {
      std::fprintf(stderr, "%s wrote no %s\n", jobs.build.args[0].c_str(), model.c_str());
      return false;
    }
    file_bytes = static_cast<double>(st.st_size);
    heap_bytes = kept.model_bytes;
    if (!KeptRun(k, model, jobs.fresh, sums[2], nullptr, true)) return false;
  }
  if (!k.note.empty()) return true;
  const double repeat = k.corpus->repeat;
  k.build.push_back(sums[0] / repeat);
  k.write.push_back(sums[1] / repeat);
  k.fresh.push_back(sums[2] / repeat);
  k.file_bytes.push_back(file_bytes);
  k.heap_bytes.push_back(heap_bytes);
  return true;
}

// A cold first text from case i's model in round r, then reads back the
// corpora the runs still to come read. False when the run fails.
bool ColdFirstText(std::vector<KeptCase>& cases, std::size_t i, int r, const std::string& model, const Job& fresh,
                   std::string& cold_skipped) {
  KeptCase& k = cases[i];
  cold_skipped = DropPageCache();
  if (!cold_skipped.empty()) return true;
  double first = 0;
  if (!KeptRun(k, model, fresh, first, nullptr, true)) return false;
  k.first.push_back(first);
  std::vector<std::string> read_back;
  for (std::size_t j = 0; j < cases.size(); ++j) {
    const std::string& path = cases[j].corpus->path;
    if ((j > i || r + 1 < cases[j].rounds) &&
        std::find(read_back.begin(), read_back.end(), path) == read_back.end()) {
      read_back.push_back(path);
      Job cat;
      cat.args = {"cat", path};
      Run(cat);
    }
  }
  return true;
}

// Round r of case i. False when a run fails.
bool MeasureKeptCase(const std::vector<Program>& programs, const std::string& dir, std::vector<KeptCase>& cases,
                     std::size_t i, int r, std::string& cold_skipped) {
  KeptCase& k = cases[i];
  if (!k.note.empty() || r >= k.rounds) return true;
  if (!KeptFits(k)) return true;
  const Program& prog = programs[k.program];
  const std::string model = dir + "/" + prog.name + ".model";
  KeptJobs jobs;
  jobs.build = ProgramJob(prog, *k.corpus, dir);
  jobs.build.watch_memory = k.need_mb > 0;
  jobs.keep = jobs.build;
  jobs.keep.env = {{"GABBLOR_MODEL", model}, {"GABBLOR_STAGES", "1"}};
  jobs.keep.err_path = dir + "/stages.err";
  jobs.fresh = jobs.keep;
  jobs.fresh.watch_memory = false;
  if (!RunKeptRound(k, model, jobs)) return false;
  if (!k.note.empty()) {
    unlink(model.c_str());
    return true;
  }
  if (k.cold && !ColdFirstText(cases, i, r, model, jobs.fresh, cold_skipped)) return false;
  unlink(model.c_str());
  return true;
}

// Runs every case `rounds` times, interleaved, and a 1 GiB write with
// fsync each round for the disk's sequential write speed (GB/s, into
// disk_gbs). After a cold first text, reads back the corpora the runs
// still to come read, so that only that text runs cold. False when a run
// fails.
bool MeasureKept(const std::vector<Program>& programs, const std::string& dir, int rounds,
                 std::vector<KeptCase>& cases, std::vector<double>& disk_gbs, std::string& cold_skipped) {
  for (int r = 0; r < rounds; ++r) {
    MeasureDisk(dir, disk_gbs);
    for (std::size_t i = 0; i < cases.size(); ++i)
      if (!MeasureKeptCase(programs, dir, cases, i, r, cold_skipped)) return false;
  }
  return true;
}

// The kept model's goals, each case's figures side by side, their ratio,
// the goal and whether it is met.
void PrintKept(const std::vector<Program>& programs, int rounds, const std::vector<KeptCase>& cases,
               const std::vector<double>& disk_gbs, const std::string& cold_skipped) {
  const double gbs = Median(disk_gbs);
  std::printf("\nGoals of the kept model (GABBLOR_MODEL): in each round, on each corpus, a build that keeps no "
              "model, a build that writes one, and a run drawing from that fresh model with a warm page cache, one "
              "after the other; on the 3 GB corpus then a first text from the model with the page cache dropped "
              "(as root: `echo 3 > /proc/sys/vm/drop_caches`; the corpora still to be read are read back after). "
              "The disk's sequential write speed is a 1 GiB write with fsync each round (dd): %s GB/s. Medians of "
              "%d round%s (the 3 GB corpus one); times of a run each, the 1 MB book's the mean of 10:\n\n",
              Fixed(gbs, 2).c_str(), rounds, rounds == 1 ? "" : "s");
  std::printf("| corpus | program | case | measured | beside it | ratio | goal | met |\n"
              "|---|---|---|---|---|---|---|---|\n");
  for (const KeptCase& k : cases) {
    const char* name = programs[k.program].name.c_str();
    auto print = [&](const char* what, const std::string& measured, const std::string& beside, double ratio,
                     int digits, const std::string& goal, int met) {
      std::printf("| %s | %s | %s | %s | %s | %s | %s | %s |\n", k.corpus->name.c_str(), name, what, measured.c_str(),
                  beside.c_str(), Fixed(ratio, digits).c_str(), goal.c_str(), met < 0 ? "-" : met ? "yes" : "no");
    };
    if (!k.note.empty()) {
      print("every case", k.note, "-", -1, 0, "-", -1);
      continue;
    }
    const double build = Median(k.build), write = Median(k.write), fresh = Median(k.fresh);
    const double file = Median(k.file_bytes), heap = Median(k.heap_bytes);
    const double fresh_ratio = Ratio(fresh, build);
    const std::string fresh_goal =
        k.fresh_bound >= 1 ? "no slower (<= 1 x)" : "<= " + Fixed(k.fresh_bound, 2) + " x";
    print("a run with a fresh model, warm", Seconds(fresh) + " s", "build " + Seconds(build) + " s", fresh_ratio, 3,
          fresh_goal, fresh_ratio < 0 ? -1 : fresh_ratio <= k.fresh_bound);
    if (k.cold) {
      const double first = Median(k.first);
      if (cold_skipped.empty())
        print("a cold first text", Seconds(first) + " s", "warm " + Seconds(fresh) + " s", Ratio(first, fresh), 1,
              "<= 1 s", first < 0 ? -1 : first <= 1.0);
      else
        print("a cold first text", "skipped: " + cold_skipped, "-", -1, 0, "<= 1 s", -1);
    }
    const double allowed = gbs > 0 ? 1.1 * build + file / (gbs * 1e9) : -1;
    print("a build writing the model", Seconds(write) + " s", "build " + Seconds(build) + " s", Ratio(write, build), 2,
          "<= 1.1 x + " + Fixed(file / 1e6, 0) + " MB at the disk's speed: " + Seconds(allowed) + " s",
          allowed < 0 ? -1 : write <= allowed);
    const double bytes_ratio = Ratio(file, heap);
    print("model file bytes", Fixed(file / 1e6, 1) + " MB", "heap " + Fixed(heap / 1e6, 1) + " MB", bytes_ratio, 3,
          "<= 1.05 x the heap's", bytes_ratio < 0 ? -1 : bytes_ratio <= 1.05);
  }
  std::fflush(stdout);
}

// An estimate of a program's peak on a corpus `scale` times the size of
// the larger of two it was measured on, ten times apart: memory per corpus
// byte falls between them as it did between those two, by a power of the
// size from 0.9 to 1 (fixed costs weigh more on the smaller one).
double EstimatePeakMb(double peak_small, double peak_large, double scale) {
  if (peak_small <= 0 || peak_large <= 0) return -1;
  const double power = std::clamp(std::log10(peak_large / peak_small), 0.9, 1.0);
  return peak_large * std::pow(scale, power);
}

// A corpus to make: its kind for corpus_gen, its size and its label.
struct Plan {
  const char* kind;
  std::uint64_t bytes;
  const char* label;
};

// What the steps of main share: the arguments, the programs, the corpora
// and what was measured on them.
struct Bench {
  std::string bin, dir, before_dir;
  int runs = 3;
  bool big = false;
  int cpus = 1;
  std::vector<Program> programs;
  bool have_before = false;
  std::vector<std::size_t> current, all;
  std::vector<Plan> plans;
  std::vector<Corpus> corpora;
  std::string book_path;
  bool have_book = false;
  std::size_t gentle1 = 0, gentle100 = 0, diverse10 = 0, diverse100 = 0, poem = 0, parts = 0, giga = 0,
              book_head = 0;
  std::vector<Result> results;
  std::vector<double> skew[2];

  std::size_t IndexOf(const std::string& name) const {
    for (std::size_t i = 0; i < corpora.size(); ++i)
      if (corpora[i].name == name) return i;
    return corpora.size();
  }
};

double PerToken(const Bench& b, std::size_t i, std::size_t p) {
  return b.results[i].rows[p].wall < 0 ? -1 : b.results[i].rows[p].wall * 1e9 / b.corpora[i].tokens;
}

// The generated corpora, and the real book's first 1 MB with `big`.
bool MakeCorpora(Bench& b) {
  b.plans = {{"gentle", 1000000, "1MB"},    {"gentle", 10000000, "10MB"},
             {"gentle", 100000000, "100MB"}, {"diverse", 1000000, "1MB"},
             {"diverse", 10000000, "10MB"},  {"diverse", 100000000, "100MB"},
             {"prose", 4500000, "4.5MB"},    {"poem", 2000, "2kB"}};
  if (b.big) b.plans.push_back({"diverse", 3000000000, "3GB"});
  b.corpora.resize(b.plans.size());
  for (std::size_t i = 0; i < b.plans.size(); ++i)
    if (!MakeCorpus(b.bin, b.dir, b.plans[i].kind, b.plans[i].bytes, b.plans[i].label, b.corpora[i])) return false;

  // The real book, where there is one; with `big` its first 1 MB is a
  // corpus of its own, measured like the others.
  b.book_path = b.dir + "/kjv.txt";
  b.have_book = Exists(b.book_path);
  if (b.big && b.have_book) {
    Corpus head;
    head.name = "KJV first 1MB";
    head.path = head.wc_arg = b.dir + "/kjv_1MB.txt";
    if (!CutBook(b.book_path, 1000000, head.path)) return false;
    struct stat st{};
    if (stat(head.path.c_str(), &st) != 0) return false;
    head.bytes = static_cast<double>(st.st_size);
    head.tokens = CountTokens(head.path);
    head.repeat = 10;  // a run takes milliseconds
    if (!CountCorpus(b.bin, head)) return false;
    b.corpora.push_back(head);
  }
  b.gentle1 = b.IndexOf("gentle 1MB");
  b.gentle100 = b.IndexOf("gentle 100MB");
  b.diverse10 = b.IndexOf("diverse 10MB");
  b.diverse100 = b.IndexOf("diverse 100MB");
  b.poem = b.IndexOf("poem 2kB");
  b.corpora[b.poem].repeat = 20;  // a run takes milliseconds
  return true;
}

// Many small files: the 10 MB diverse corpus cut into 5 kB files.
void AddParts(Bench& b) {
  b.corpora.push_back(Corpus{});
  b.parts = b.corpora.size() - 1;
  Corpus& parts = b.corpora.back();
  const Corpus& source = b.corpora[b.diverse10];
  const std::string folder = b.dir + "/diverse_10MB_parts";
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
  b.giga = b.IndexOf("diverse 3GB");
  b.book_head = b.IndexOf("KJV first 1MB");
}

// The machine, the earlier build, and what each corpus holds.
void PrintCorpora(const Bench& b) {
  std::printf("Measured on %d CPUs, medians of %d round%s.\n", b.cpus, b.runs, b.runs == 1 ? "" : "s");
  if (b.have_before)
    std::printf("\"before\" rows are the programs of an earlier release, built in %s, run in the "
                "same rounds as the current ones.\n",
                b.before_dir.c_str());
  else if (b.big)
    std::printf("(no earlier build: bench.sh builds it from the repository's history, which this tree does not "
                "have; the goals table gives the current figures alone)\n");
  std::printf("\nWhat each corpus holds: tokens as the programs read them, and the exact counts of distinct tokens, "
              "pairs and triples (corpus_gen count; left out past 100 MB and for the split corpus):\n\n");
  std::printf("| corpus | bytes | tokens | distinct tokens | distinct pairs | distinct triples |\n");
  std::printf("|---|---|---|---|---|---|\n");
  for (const Corpus& c : b.corpora) {
    std::printf("| %s | %.0f | %s | %s | %s | %s |\n", c.name.c_str(), c.bytes,
                Count(c.tokens).c_str(), Count(CountField(c.counts, "distinct_tokens")).c_str(),
                Count(CountField(c.counts, "distinct_pairs")).c_str(),
                Count(CountField(c.counts, "distinct_triples")).c_str());
  }
}

// The main table: every program on every corpus but the 3 GB one, and how
// ns per token grows with the corpus.
bool MeasureMainTable(Bench& b) {
  std::printf("\nEach program on each corpus: wall time on all CPUs and pinned to one, both against LC_ALL=C "
              "wc -w's time in the same round, peak resident memory, ns per token (medians of %d round%s; on "
              "diverse 100MB the current programs report their stages, GABBLOR_STAGES):\n\n%s",
              b.runs, b.runs == 1 ? "" : "s", kMainHeader);
  std::fflush(stdout);
  std::vector<int> thread_counts;
  for (int t : {1, 2, 4, 8})
    if (t <= b.cpus) thread_counts.push_back(t);
  // The 3 GB corpus is measured last, after every other table is out: it
  // is the run that may not fit in memory.
  b.results.assign(b.corpora.size(), Result{});
  for (std::size_t i = 0; i < b.corpora.size(); ++i) {
    if (i == b.giga) continue;
    Options o;
    const bool goal = i == b.diverse10 || i == b.diverse100 || i == b.poem || i == b.book_head;
    o.programs = goal ? b.all : b.current;
    if (i == b.diverse100) {
      o.thread_counts = thread_counts;
      o.stages = true;
    }
    if (!MeasureCorpus(b.programs, b.dir, b.corpora[i], b.runs, o, b.results[i])) return false;
    PrintRows(b.programs, b.corpora[i], b.results[i]);
  }

  std::printf("\n");
  for (std::size_t p = 0; p < 2; ++p)
    std::printf("%s: ns / token at 100 MB is %.2f x that at 1 MB (gentle), %.2f x that at 10 MB (diverse)\n",
                b.programs[p].name.c_str(), PerToken(b, b.gentle100, p) / PerToken(b, b.gentle1, p),
                PerToken(b, b.diverse100, p) / PerToken(b, b.diverse10, p));
  return true;
}

void PrintThreadScaling(const Bench& b) {
  const Result& scale = b.results[b.diverse100];
  std::printf("\nThread scaling on diverse 100MB (GABBLOR_THREADS; unset means all %d CPUs):\n\n", b.cpus);
  std::printf("| program | threads | wall s | speed-up over 1 | x wc -w |\n|---|---|---|---|---|\n");
  for (std::size_t p = 0; p < 2; ++p) {
    const Row& row = scale.rows[p];
    const double one = row.threads.count(1) ? row.threads.at(1) : row.one_cpu;
    for (const auto& [t, wall] : row.threads)
      std::printf("| %s | %d | %s | %.2f | %.2f |\n", b.programs[p].name.c_str(), t, Seconds(wall).c_str(),
                  one / wall, wall / scale.wc);
    std::printf("| %s | all (%d) | %s | %.2f | %.2f |\n", b.programs[p].name.c_str(), b.cpus,
                Seconds(row.wall).c_str(), one / row.wall, row.wall / scale.wc);
  }
  for (int t : {2, 4, 8})
    if (t > b.cpus) std::printf("(%d threads skipped: more than the %d CPUs)\n", t, b.cpus);
  std::fflush(stdout);
}

// A reference: the three commands on a real book and on a corpus.
bool PrintReference(const Bench& b) {
  Corpus book;
  Result book_result;
  if (b.have_book) {
    book.path = book.wc_arg = b.book_path;
    // Its size from stat, not by reading it here: memory this process
    // holds when it forks counts in the peak of the command it runs.
    struct stat st{};
    if (stat(book.path.c_str(), &st) != 0) return false;
    book.bytes = static_cast<double>(st.st_size);
    book.tokens = CountTokens(book.path);
    char label[64];
    std::snprintf(label, sizeof label, "KJV Bible %.1fMB", book.bytes / 1e6);
    book.name = label;
    Options o;
    o.programs = b.current;
    if (!MeasureCorpus(b.programs, b.dir, book, b.runs, o, book_result)) return false;
  }
  std::printf("\nReference: LC_ALL=C wc -w and both programs on %sthe 10 MB diverse corpus, wall time on all "
              "CPUs and peak resident memory (medians of %d round%s):\n\n",
              b.have_book ? "a real book (the King James Bible, from Debian's bible-kjv) and on " : "", b.runs,
              b.runs == 1 ? "" : "s");
  std::printf("| command | input | wall s | peak MB | x wc -w |\n|---|---|---|---|---|\n");
  auto reference = [&](const Corpus& c, const Result& r) {
    std::printf("| wc -w | %s | %s | %.1f | 1.00 |\n", c.name.c_str(), Seconds(r.wc).c_str(), r.wc_peak_mb);
    for (std::size_t p = 0; p < 2; ++p)
      std::printf("| %s | %s | %s | %.1f | %.2f |\n", b.programs[p].name.c_str(), c.name.c_str(),
                  Seconds(r.rows[p].wall).c_str(), r.rows[p].peak_mb, r.rows[p].wall / r.wc);
  };
  if (b.have_book) reference(book, book_result);
  reference(b.corpora[b.diverse10], b.results[b.diverse10]);
  if (!b.have_book)
    std::printf("\n(no book: the King James Bible's rows need Debian's bible-kjv, which bench.sh installs "
                "where it can; skipped)\n");
  std::fflush(stdout);
  return true;
}

// The 3 GB rows, beside the 100 MB ones, with each program's peak
// estimated first.
bool MeasureGiga(Bench& b) {
  const Corpus& g = b.corpora[b.giga];
  std::printf("\nThe 3 GB diverse corpus (one round; the earlier programs on all CPUs only), beside the 100 MB "
              "one. Each program's peak is estimated from its peaks at 10 and 100 MB first: a run that would "
              "leave less than %.0f MB of the memory the system has free (MemAvailable) is skipped, and one "
              "that leaves it less than %.0f MB while it runs is stopped.\n\n%s",
              kSpareMb, kFloorMb, kMainHeader);
  PrintRows(b.programs, b.corpora[b.diverse100], b.results[b.diverse100]);
  std::fflush(stdout);
  Options o;
  o.programs = b.all;
  o.before_one_cpu = false;
  o.stages = true;
  o.need_mb.assign(b.programs.size(), -1);
  for (std::size_t p : b.all)
    o.need_mb[p] = EstimatePeakMb(b.results[b.diverse10].rows[p].peak_mb, b.results[b.diverse100].rows[p].peak_mb,
                                  g.bytes / b.corpora[b.diverse100].bytes);
  if (!MeasureCorpus(b.programs, b.dir, g, 1, o, b.results[b.giga])) return false;
  PrintRows(b.programs, g, b.results[b.giga]);
  std::printf("\nThe peaks estimated before the runs:");
  for (std::size_t p : b.all)
    std::printf("%s %s %s MB", p == 0 ? "" : ",", b.programs[p].Label().c_str(), Fixed(o.need_mb[p], 0).c_str());
  std::printf(".\n\n");
  for (std::size_t p : b.all)
    if (PerToken(b, b.giga, p) >= 0)
      std::printf("%s: ns / token at 3 GB (diverse, one round) is %.1f, %.2f x the %.1f at 100 MB\n",
                  b.programs[p].Label().c_str(), PerToken(b, b.giga, p),
                  PerToken(b, b.giga, p) / PerToken(b, b.diverse100, p), PerToken(b, b.diverse100, p));

  PrintStages(b.programs, g, b.results[b.giga], 1);
  return true;
}

// One figure of program p's row in r (-1 when there is no such row): 0 its
// wall time against wc -w's, 1 its pinned time against wc -w's, 2 its peak
// per corpus byte, else its wall time.
double Figure(const Result& r, std::size_t p, int what, const Corpus& c) {
  if (p >= r.rows.size()) return -1.0;
  const Row* x = &r.rows[p];
  switch (what) {
    case 0: return Ratio(x->wall, r.wc);
    case 1: return Ratio(x->one_cpu, r.wc);
    case 2: return x->peak_mb < 0 ? -1 : x->peak_mb * 1048576.0 / c.bytes;
    default: return x->wall;
  }
}

// The goals of the lean model, the earlier build beside the current one.
void PrintLeanGoals(const Bench& b) {
  const Corpus& g = b.corpora[b.giga];
  const Result& d100 = b.results[b.diverse100];
  const Result& d3g = b.results[b.giga];
  auto token_ratio = [&](std::size_t p) {
    return p < b.programs.size() ? Ratio(PerToken(b, b.giga, p), PerToken(b, b.diverse100, p)) : -1;
  };
  const std::size_t before_of[2] = {b.have_before ? 2u : 99u, b.have_before ? 3u : 99u};
  std::printf("\nGoals of the lean model: each for the earlier release (\"before\") and the current build "
              "(\"now\"), measured side by side in the rounds of the tables above (times against LC_ALL=C wc -w "
              "on the same file in the same round; peaks per corpus byte), and now / before. \"met\" is the "
              "current figure against the goal:\n\n");
  std::printf("| corpus | program | measure | goal | before | now | now / before | met |\n"
              "|---|---|---|---|---|---|---|---|\n");
  struct Bound {
    double all, one, peak;
  };
  const Bound bounds[2] = {{0.35, 1.8, 2.5}, {0.5, 2.5, 4.0}};
  for (std::size_t p : {1u, 0u}) {
    const char* name = b.programs[p].name.c_str();
    const Corpus& c = b.corpora[b.diverse100];
    const std::size_t was = before_of[p];
    PrintGoal("diverse 100MB", name, "all cores x wc -w", "<= " + Fixed(bounds[p].all, 2), bounds[p].all,
              Figure(d100, was, 0, c), Figure(d100, p, 0, c), 2);
    PrintGoal("diverse 100MB", name, "one core x wc -w", "<= " + Fixed(bounds[p].one, 1), bounds[p].one,
              Figure(d100, was, 1, c), Figure(d100, p, 1, c), 2);
    PrintGoal("diverse 100MB", name, "peak / corpus bytes", "<= " + Fixed(bounds[p].peak, 1), bounds[p].peak,
              Figure(d100, was, 2, c), Figure(d100, p, 2, c), 2);
  }
  const double peak_bound[2] = {2.0, 3.0};
  for (std::size_t p : {1u, 0u}) {
    const char* name = b.programs[p].name.c_str();
    PrintGoal("diverse 3GB", name, "ns / token, 3 GB / 100 MB", "<= 1.00", 1.0, token_ratio(before_of[p]),
              token_ratio(p), 2);
    PrintGoal("diverse 3GB", name, "peak / corpus bytes", "<= " + Fixed(peak_bound[p], 1), peak_bound[p],
              Figure(d3g, before_of[p], 2, g), Figure(d3g, p, 2, g), 2);
  }
  const double book_bound[2] = {0.8, 1.0};
  for (std::size_t p : {1u, 0u}) {
    if (b.book_head == b.corpora.size()) break;
    PrintGoal("KJV first 1MB", b.programs[p].name.c_str(), "all cores x wc -w", "<= " + Fixed(book_bound[p], 1),
              book_bound[p], Figure(b.results[b.book_head], before_of[p], 0, b.corpora[b.book_head]),
              Figure(b.results[b.book_head], p, 0, b.corpora[b.book_head]), 2);
  }
  for (std::size_t p : {1u, 0u}) {
    const double was = Figure(b.results[b.poem], before_of[p], 3, b.corpora[b.poem]);
    PrintGoal("poem 2kB", b.programs[p].name.c_str(), "wall s, all cores", "<= before", was,
              was, Figure(b.results[b.poem], p, 3, b.corpora[b.poem]), 4);
  }
  for (int k = 0; k < 2; ++k)
    for (std::size_t p : {1u, 0u}) {
      const auto at = [&](std::size_t i) { return i < b.skew[k].size() ? b.skew[k][i] : -1.0; };
      PrintGoal(k == 0 ? "hub-word" : "hub-context", b.programs[p].name.c_str(), "wall x spread twin", "<= 1.3",
                1.3, at(before_of[p]), at(p), 2);
    }
  if (b.book_head == b.corpora.size())
    std::printf("\n(no book: the first-1MB rows need Debian's bible-kjv; skipped)\n");
  for (std::size_t p = 0; p < b.programs.size(); ++p)
    if (!d3g.rows[p].note.empty())
      std::printf("\n%s on diverse 3GB: %s\n", b.programs[p].Label().c_str(), d3g.rows[p].note.c_str());
}

// Bytes per distinct pair (gabblor1) and triple (gabblor2).
void PrintBytesPerDistinct(const Bench& b) {
  std::printf("\nBytes per distinct pair (gabblor1) and per distinct triple (gabblor2), at the peak (resident) "
              "and for the finished model (its heap bytes, from the program's own GABBLOR_STAGES report; the "
              "earlier programs have none). At 3 GB the distinct counts are not taken (counting them exactly "
              "would need more memory than the programs), so only the bytes are given:\n\n");
  std::printf("| program | corpus | distinct | peak MB | model MB | peak B / distinct | model B / distinct |\n"
              "|---|---|---|---|---|---|---|\n");
  for (std::size_t i : {b.diverse100, b.giga}) {
    for (std::size_t p : b.all) {
      const Row& x = b.results[i].rows[p];
      if (x.peak_mb < 0) continue;
      const std::string distinct =
          CountField(b.corpora[i].counts, b.programs[p].name == "gabblor1" ? "distinct_pairs" : "distinct_triples");
      const double n = distinct == "-" ? -1 : std::atof(distinct.c_str());
      const double model = x.stages.model_bytes;
      std::printf("| %s | %s | %s | %.0f | %s | %s | %s |\n", b.programs[p].Label().c_str(),
                  b.corpora[i].name.c_str(), Count(distinct).c_str(), x.peak_mb, Fixed(model / 1e6, 0).c_str(),
                  Fixed(Ratio(x.peak_mb * 1048576.0, n), 1).c_str(), Fixed(Ratio(model, n), 1).c_str());
    }
  }
}

// Corpus bytes per peak byte: how much such text a GB of memory takes.
void PrintGbPerGb(const Bench& b) {
  const Corpus& g = b.corpora[b.giga];
  const double total_gb = MeminfoMb("MemTotal") * 1048576.0 / 1e9;
  std::printf("\nThe largest corpus of such text (corpus_gen diverse) each program takes per GB of memory "
              "(corpus bytes / peak bytes), from the 3 GB run and from the 100 MB one");
  if (total_gb > 0)
    std::printf("; and what that makes of this machine's %.1f GB (%.1f GiB) of memory", total_gb,
                total_gb * 1e9 / 1073741824.0);
  std::printf(":\n\n");
  for (std::size_t p : b.all) {
    const double at3 = Ratio(g.bytes, b.results[b.giga].rows[p].peak_mb * 1048576.0);
    const double at100 = Ratio(b.corpora[b.diverse100].bytes, b.results[b.diverse100].rows[p].peak_mb * 1048576.0);
    std::printf("- %s: %s GB of text per GB of memory at 3 GB (%s at 100 MB)", b.programs[p].Label().c_str(),
                Fixed(at3, 2).c_str(), Fixed(at100, 2).c_str());
    if (total_gb > 0 && at3 > 0) std::printf(": about %.1f GB of such text in %.1f GB", at3 * total_gb, total_gb);
    std::printf("\n");
  }
  std::fflush(stdout);
}

// A child memory cgroup of this process's own, made with a limit of
// `bytes` (v1's memory hierarchy, or v2's where the folder hands memory
// down): its folder, or "" with why not in `why`.
std::string MakeMemoryCgroup(std::uint64_t bytes, std::string& why) {
  if (geteuid() != 0) return why = "not root: no cgroup can be made", "";
  std::ifstream groups("/proc/self/cgroup"), mounts("/proc/self/mountinfo");
  std::string line, v1, v2;
  while (std::getline(groups, line)) {
    const std::size_t a = line.find(':'), b = line.find(':', a + 1);
    if (a == std::string::npos || b == std::string::npos) continue;
    const std::string controllers = "," + line.substr(a + 1, b - a - 1) + ",";
    if (controllers.find(",memory,") != std::string::npos) v1 = line.substr(b + 1);
    if (line.compare(0, 3, "0::") == 0) v2 = line.substr(b + 1);
  }
  std::string folder, limit_file;
  while (folder.empty() && std::getline(mounts, line)) {
    std::istringstream fields(line);
    std::string id, parent, dev, root, point, field;
    fields >> id >> parent >> dev >> root >> point;
    while (fields >> field && field != "-") {
    }
    std::string type, source, options;
    fields >> type >> source >> options;
    const bool is_v1 = type == "cgroup" && ("," + options + ",").find(",memory,") != std::string::npos;
    const std::string& path = is_v1 ? v1 : v2;
    if (!(is_v1 && !v1.empty()) && !(type == "cgroup2" && !v2.empty())) continue;
    const std::string base = root == "/" ? "" : root;
    folder = point + (path.compare(0, base.size(), base) == 0 ? path.substr(base.size()) : "");
    limit_file = is_v1 ? "memory.limit_in_bytes" : "memory.max";
    if (!is_v1 && ReadFile(folder + "/cgroup.subtree_control").find("memory") == std::string::npos) folder.clear();
  }
  if (folder.empty()) return why = "no memory cgroup controller this process can use", "";
  folder += "/gabblor_bench";
  rmdir(folder.c_str());
  if (mkdir(folder.c_str(), 0755) != 0) return why = "cannot make " + folder + ": " + std::strerror(errno), "";
  std::ofstream limit(folder + "/" + limit_file);
  limit << bytes << std::endl;
  if (!limit) {
    rmdir(folder.c_str());
    return why = "cannot set " + limit_file, "";
  }
  return folder;
}

// What the budgeted runs tell of the largest corpus: bytes a corpus byte
// of the memory its words take, of the scratch folder's peak, and of the
// spill and the model (for a model kept elsewhere); -1 where not measured.
struct Budgeted {
  double words_per_byte = -1, scratch_per_byte = -1, kept_per_byte = -1;
};

// The budget line's "N bytes (1.0 GiB), from SOURCE" as "1.0 GiB, SOURCE".
std::string ShortBudget(std::string budget) {
  const std::size_t open = budget.find('('), close = budget.find("), from ");
  if (open != std::string::npos && close != std::string::npos)
    budget = budget.substr(open + 1, close - open - 1) + ", " + budget.substr(close + 8);
  return budget;
}

// One budgeted run's row: `reference` for the unbounded run itself, else
// its wall against `unbounded`'s (-1: none to compare) and its text `same`.
void PrintBudgetedRow(const std::string& program, const char* name, const Measure& m, const StageReport& r,
                      bool reference, double unbounded, double wc, bool same) {
  auto mb = [](double bytes) { return bytes < 0 ? std::string("-") : Fixed(bytes / 1e6, 0); };
  double anonymous = -1;
  for (const auto& stage : r.anonymous_mb) anonymous = std::max(anonymous, stage.second);
  std::printf("| %s | %s | %d%s | %s | %s | %s | %.0f | %s | %s | %s | %s (%s) | %s (%s) | %s |\n", program.c_str(),
              name, m.status, m.stopped ? " (stopped: memory ran short)" : "", Seconds(m.seconds).c_str(),
              reference ? "1.00" : Fixed(Ratio(m.seconds, unbounded), 2).c_str(), Fixed(Ratio(m.seconds, wc), 2).c_str(),
              m.peak_mb, Fixed(anonymous, 0).c_str(), ShortBudget(r.budget).c_str(),
              r.windows < 0 ? "-" : (Fixed(r.windows, 0) + ", " + Fixed(r.batches, 0)).c_str(), mb(r.spill).c_str(),
              mb(r.spill_predicted).c_str(), mb(r.spill < 0 ? -1 : m.scratch_peak).c_str(),
              mb(r.peak_predicted).c_str(),
              reference ? "the reference" : unbounded < 0 ? "not compared" : same ? "the same" : "DIFFERS");
}

// The largest corpus of such text, per GB of memory and of disk, from
// what each current program's 1G run measured.
void PrintLargestCorpus(const Bench& b, const std::vector<Budgeted>& found) {
  std::printf("\nThe largest corpus of such text (corpus_gen diverse) a windowed build takes, from the 1G runs: "
              "per GB of memory, from the memory its words take once the corpus is read (anonymous resident "
              "bytes, as GABBLOR_STAGES reports them, per corpus byte: the words grow more slowly than the "
              "corpus, so this is a floor), and per GB of free disk, from the scratch folder's peak per corpus "
              "byte (the model a scratch file) and from the spill's and the model's bytes (a model kept "
              "elsewhere, GABBLOR_MODEL):\n\n");
  for (std::size_t p : b.current)
    std::printf("- %s: %s GB of text per GB of memory (%s bytes a corpus byte); %s GB per GB of scratch disk "
                "(%s bytes a corpus byte), %s with a kept model (%s)\n",
                b.programs[p].name.c_str(), Fixed(Ratio(1, found[p].words_per_byte), 2).c_str(),
                Fixed(found[p].words_per_byte, 3).c_str(), Fixed(Ratio(1, found[p].scratch_per_byte), 2).c_str(),
                Fixed(found[p].scratch_per_byte, 2).c_str(), Fixed(Ratio(1, found[p].kept_per_byte), 2).c_str(),
                Fixed(found[p].kept_per_byte, 2).c_str());
  std::fflush(stdout);
}

// The 3 GB corpus's budgeted runs, per current program, beside an
// unbounded one (GABBLOR_MEMORY=16T) of the same seed: at GABBLOR_MEMORY=1G
// and in a 2 GiB memory cgroup with no GABBLOR_MEMORY (as root; else
// skipped, with the reason). Each run's wall time, against the unbounded
// run's and wc -w's on the file (the 3 GB round's), its peak resident
// memory (which counts the mapped model's pages), the spill's bytes and as
// predicted, the scratch folder's peak (sampled every 5 ms through the
// run's open files) and as predicted, and whether its text is the
// unbounded run's. Then the largest corpus of such text per GB of memory
// (from the words the 1G run keeps: its anonymous memory once the corpus
// is read) and per GB of free disk (its scratch folder's peak, the model
// being a scratch file there; and the spill's bytes and the model's, for a
// kept model elsewhere).
void MeasureBudgeted(const Bench& b) {
  const Corpus& g = b.corpora[b.giga];
  // Absolute, as the run's open files show their folders.
  std::string scratch = b.dir + "/scratch";
  mkdir(scratch.c_str(), 0700);
  if (char* real = realpath(scratch.c_str(), nullptr)) {
    scratch = real;
    std::free(real);
  }
  unsetenv("GABBLOR_MEMORY");
  std::string why;
  const std::string cgroup = MakeMemoryCgroup(std::uint64_t{2} << 30, why);
  std::printf("\nThe 3 GB corpus past the memory budget (GABBLOR_SEED=3, one round): each program unbounded "
              "(GABBLOR_MEMORY=16T), at GABBLOR_MEMORY=1G and in a 2 GiB memory cgroup with no GABBLOR_MEMORY%s; "
              "the scratch folder's peak sampled every 5 ms through the run's open files, its model file a scratch "
              "file there; wc -w is the 3 GB round's.\n\n",
              cgroup.empty() ? (" (skipped: " + why + ")").c_str() : "");
  std::printf("| program | case | status | wall s | x unbounded | x wc -w | peak resident MB | peak anonymous MB | "
              "budget | windows, batches | spill MB (predicted) | scratch peak MB (predicted) | text |\n"
              "|---|---|---|---|---|---|---|---|---|---|---|---|---|\n");
  std::vector<Budgeted> found(b.programs.size());
  for (std::size_t p : b.current) {
    const Program& prog = b.programs[p];
    const std::string plain = b.dir + "/budget_" + prog.name + "_unbounded.txt";
    double unbounded = -1;
    const double need = b.results[b.giga].rows[p].peak_mb;
    struct Case {
      const char* name;
      const char* memory;
      const std::string* cgroup;
    };
    const std::string none;
    for (const Case& c : {Case{"unbounded", "16T", &none}, Case{"GABBLOR_MEMORY=1G", "1G", &none},
                          Case{"2 GiB cgroup", nullptr, &cgroup}}) {
      if (c.memory == nullptr && cgroup.empty()) continue;
      const double free_mb = MeminfoMb("MemAvailable");
      if (std::strcmp(c.memory == nullptr ? "" : c.memory, "16T") == 0 &&
          (need < 0 || free_mb < 0 || need > free_mb - kSpareMb)) {
        std::printf("| %s | %s | skipped: it would peak near %.0f MB and %.0f MB are free | | | | | | | | | | |\n",
                    prog.name.c_str(), c.name, need, free_mb);
        continue;
      }
      Job job;
      const std::string text = c.memory != nullptr && std::strcmp(c.memory, "16T") == 0
                                   ? plain
                                   : b.dir + "/budget_" + prog.name + ".txt";
      job.args = {prog.path, g.path, text};
      job.env = {{"GABBLOR_SEED", "3"}, {"GABBLOR_STAGES", "1"}, {"GABBLOR_TMPDIR", scratch}};
      if (c.memory != nullptr) job.env.push_back({"GABBLOR_MEMORY", c.memory});
      job.cgroup = *c.cgroup;
      job.err_path = b.dir + "/budget.err";
      job.watch_memory = true;
      job.scratch_dir = scratch;
      const Measure m = Run(job);
      const StageReport r = ParseStages(ReadFile(job.err_path));
      if (text == plain && m.status == 0) unbounded = m.seconds;
      const bool same = text == plain || (m.status == 0 && unbounded > 0 && ReadFile(text) == ReadFile(plain));
      PrintBudgetedRow(prog.name, c.name, m, r, text == plain, unbounded, b.results[b.giga].wc, same);
      if (c.memory != nullptr && std::strcmp(c.memory, "1G") == 0 && m.status == 0 && r.spill >= 0) {
        // The words and the arrays by word, once the corpus is read (the
        // report's MB are 10^6 bytes).
        for (const auto& [stage, at_end] : r.anonymous_mb)
          if (stage == "windows" && at_end > 0) found[p].words_per_byte = at_end * 1e6 / g.bytes;
        found[p].scratch_per_byte = m.scratch_peak / g.bytes;
        if (r.model_bytes > 0) found[p].kept_per_byte = (r.spill + r.model_bytes) / g.bytes;
      }
      std::fflush(stdout);
    }
    std::remove((b.dir + "/budget_" + prog.name + ".txt").c_str());
    std::remove(plain.c_str());
  }
  if (!cgroup.empty()) rmdir(cgroup.c_str());
  std::remove((b.dir + "/budget.err").c_str());
  rmdir(scratch.c_str());
  PrintLargestCorpus(b, found);
}

// The kept model's goals, last: the cold first text drops the page
// cache, which every other run would feel.
bool MeasureAndPrintKept(Bench& b) {
  std::vector<KeptCase> kept;
  auto keep_case = [&](std::size_t i, int rounds, bool cold, double fresh_bound) {
    for (std::size_t p : {1u, 0u}) {
      KeptCase k;
      k.corpus = &b.corpora[i];
      k.program = p;
      k.rounds = rounds;
      k.cold = cold;
      k.fresh_bound = fresh_bound;
      if (i == b.giga) {
        k.need_mb = b.results[i].rows[p].peak_mb;
        if (!b.results[i].rows[p].note.empty()) k.note = "not run: the build above was " + b.results[i].rows[p].note;
      }
      kept.push_back(k);
    }
  };
  keep_case(b.giga, 1, true, 0.02);
  keep_case(b.diverse100, b.runs, false, 0.25);
  if (b.book_head < b.corpora.size()) keep_case(b.book_head, b.runs, false, 1.0);
  std::vector<double> disk_gbs;
  std::string cold_skipped;
  if (!MeasureKept(b.programs, b.dir, b.runs, kept, disk_gbs, cold_skipped)) return false;
  PrintKept(b.programs, b.runs, kept, disk_gbs, cold_skipped);
  if (b.book_head == b.corpora.size())
    std::printf("\n(no book: the first-1MB rows need Debian's bible-kjv; skipped)\n");
  return true;
}

// Everything on the 3 GB corpus: its rows, the goals, the bytes per
// distinct, the GB of text per GB and the kept model.
bool MeasureBig(Bench& b) {
  if (!MeasureGiga(b)) return false;
  PrintLeanGoals(b);
  PrintBytesPerDistinct(b);
  PrintGbPerGb(b);
  MeasureBudgeted(b);
  return MeasureAndPrintKept(b);
}

// Seconds and peak memory per corpus size, for the plot: one block per
// kind, the current programs.
void WritePlot(const Bench& b) {
  auto plot_value = [](double v) { return v < 0 ? std::string("NaN") : std::to_string(v); };
  std::ofstream plot(b.dir + "/plot.dat");
  plot << "# MB wc_s gabblor1_s gabblor2_s gabblor1_peak_MB gabblor2_peak_MB\n";
  for (const char* kind : {"gentle", "diverse"}) {
    plot << "# " << kind << "\n";
    for (std::size_t i = 0; i < b.plans.size(); ++i)
      if (std::strcmp(b.plans[i].kind, kind) == 0)
        plot << b.corpora[i].bytes / 1e6 << " " << b.results[i].wc << " " << plot_value(b.results[i].rows[0].wall)
             << " " << plot_value(b.results[i].rows[1].wall) << " " << plot_value(b.results[i].rows[0].peak_mb)
             << " " << plot_value(b.results[i].rows[1].peak_mb) << "\n";
    plot << "\n\n";
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: corpus_bench BINDIR OUTDIR [RUNS [big [BEFOREDIR]]]\n");
    return 2;
  }
  Bench b;
  b.bin = argv[1];
  b.dir = argv[2];
  b.runs = argc > 3 ? std::max(1, std::atoi(argv[3])) : 3;
  b.big = argc > 4 && std::strcmp(argv[4], "big") == 0;
  b.before_dir = b.big && argc > 5 ? argv[5] : "";
  b.cpus = CpuCount();

  b.programs = {{"gabblor1", b.bin + "/gabblor1", false}, {"gabblor2", b.bin + "/gabblor2", false}};
  if (!b.before_dir.empty()) {
    b.programs.push_back({"gabblor1", b.before_dir + "/gabblor1", true});
    b.programs.push_back({"gabblor2", b.before_dir + "/gabblor2", true});
  }
  b.have_before = b.programs.size() == 4;
  b.current = {0, 1};
  b.all = b.have_before ? std::vector<std::size_t>{0, 1, 2, 3} : b.current;

  if (!MakeCorpora(b)) return 1;
  AddParts(b);
  PrintCorpora(b);
  if (!MeasureMainTable(b)) return 1;
  PrintThreadScaling(b);
  PrintStages(b.programs, b.corpora[b.diverse100], b.results[b.diverse100], b.runs);
  PrintRegeneration(b.programs, b.dir, {&b.corpora[b.gentle100], &b.corpora[b.parts]}, std::max(1, b.runs / 2));
  if (!PrintReference(b)) return 1;
  if (!PrintFloods(b.programs, b.bin, b.dir, b.runs)) return 1;
  if (!PrintSkew(b.programs, b.bin, b.dir, b.runs, b.skew)) return 1;
  if (b.big && !MeasureBig(b)) return 1;
  WritePlot(b);
  return 0;
}
