// Fails every allocation and every I/O call of a run in turn, and checks that
// each failure ends cleanly.
//
// For each program and each scenario, one run under the fault library
// (inject.cc) counts the calls of each kind and gives the expected text;
// then, for every kind of failure, the run is made again once for every N
// from 1 to the count, with the Nth call failing. Each run must:
//   - exit with status 0 or 1, by itself: no signal, no sanitizer report;
//   - with status 0, leave the output file holding exactly the expected
//     text and print nothing more on the error stream than the run without
//     the fault (EINTR and short reads and writes are retried, and a lock
//     the file system cannot give, ENOLCK or EOPNOTSUPP, is done without:
//     they must end with status 0);
//   - with status 1, print a line on the error stream naming what failed
//     ("PATH: reason" with a path of the run, or "PROGRAM: out of memory");
//     leave an output file that existed with its old bytes, unless the
//     write of the new text failed (a write or close of the output), when it
//     may hold a first part of the new text; leave a missing output file
//     missing or empty (or that first part);
//   - create no file but the output file.
// The clock is fixed by the fault library, so a run's text is known.
//
// Usage: fault_driver SHIM PROGRAM... (runs in parallel, one per core)
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

extern char** environ;

namespace {

const char* const kKinds[] = {"alloc", "open",  "read", "fstat", "stat",   "write", "ftruncate",
                              "flock", "close", "mmap", "fsync", "rename", "linkat"};

struct Failure {
  const char* kind;
  const char* error;  // an errno name, or "short"
};

// Every way a call can fail here: any errno on any system call, half a
// transfer on reads and writes, no memory on an allocation, and a file
// system without locks.
std::vector<Failure> AllFailures() {
  std::vector<Failure> all{{"alloc", "ENOMEM"}};
  for (const char* kind :
       {"open", "read", "fstat", "stat", "write", "ftruncate", "flock", "close", "mmap", "fsync", "rename", "linkat"}) {
    for (const char* error : {"ENOMEM", "EIO", "ENOSPC", "EINTR"})
      if (std::strcmp(kind, "mmap") != 0 || std::strcmp(error, "EINTR") != 0)  // mmap is never interrupted
        all.push_back({kind, error});
    if (std::strcmp(kind, "read") == 0 || std::strcmp(kind, "write") == 0) all.push_back({kind, "short"});
  }
  all.push_back({"flock", "ENOLCK"});
  all.push_back({"flock", "EOPNOTSUPP"});
  return all;
}

// A lock the file system cannot give: the text is written without it.
bool NoLocks(const Failure& f) {
  return std::strcmp(f.kind, "flock") == 0 &&
         (std::strcmp(f.error, "ENOLCK") == 0 || std::strcmp(f.error, "EOPNOTSUPP") == 0);
}

const char* Reason(const char* error) {
  if (std::strcmp(error, "ENOMEM") == 0) return std::strerror(ENOMEM);
  if (std::strcmp(error, "EIO") == 0) return std::strerror(EIO);
  if (std::strcmp(error, "ENOSPC") == 0) return std::strerror(ENOSPC);
  if (std::strcmp(error, "ENOLCK") == 0) return std::strerror(ENOLCK);
  if (std::strcmp(error, "EOPNOTSUPP") == 0) return std::strerror(EOPNOTSUPP);
  return std::strerror(EINTR);
}

std::string Slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void Put(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A corpus with several paths through both chains, line feeds inside words.
const char kCorpus[] =
    "The cat sat on the mat. The dog sat on the cat.\nThe mat was red "
    "and the dog was\nred too. On the mat the cat slept, and the dog\nwatched "
    "the cat. The end. ";
const char kOther[] = "A dog and a cat sat.\nThe cat ran. The dog sat on the red mat. ";

struct Scenario {
  const char* name;
  std::map<std::string, std::string> files;  // written before the run
  std::vector<std::string> args;             // after the program
  std::optional<std::string> old_out;        // "out.txt" before the run
  // Its workers make their calls in no fixed order, and a worker may take
  // no part in a stage: the Nth call is another call from run to run, or
  // none, and the counts are an upper bound.
  bool calls_vary = false;
  // The standard input is this file of the folder, not /dev/null.
  const char* stdin_name = nullptr;
  // The text goes to the standard output ("-"): what it holds is judged as
  // the output file.
  bool to_stdout = false;
  // A model kept in model.bin (GABBLOR_MODEL): written by the run, or, with
  // `kept`, written by a run before it without faults and drawn from.
  bool model = false;
  bool kept = false;
  // Built in windows (a GABBLOR_MEMORY below what the corpus may take),
  // the spill and the model in the run's folder as unnamed files.
  bool windows = false;
  // On a file system without unnamed files (O_TMPFILE): the model's
  // temporary twin has a name, which no failure may leave behind.
  bool no_unnamed_files = false;
};

std::vector<Scenario> Scenarios() {
  std::string rare;  // "\n" rarely follows "a": texts with lines are rare
  for (int i = 0; i < 6; ++i) rare += "a a a a a a a a a a \n a ";
  rare += "b ";
  std::string longer;
  while (longer.size() < 4096) longer += "an older and longer text ";
  // Large enough for the build to take two workers, and for the output
  // file to be cut on one of them while the text is drawn.
  std::string larger;
  for (int i = 0; larger.size() < (std::size_t{300} << 10); ++i)
    larger += std::string(kCorpus) + "word" + std::to_string(i % 977) + " ";
  return {
      {"corpus", {{"in.txt", kCorpus}}, {"in.txt", "out.txt"}, std::nullopt},
      {"list", {{"a.txt", kCorpus}, {"b.txt", kOther}, {"list.txt", "a.txt\nmissing.txt\nb.txt\n"}},
       {"list.txt", "out.txt", "-l"}, std::nullopt},
      {"existing", {{"in.txt", kCorpus}}, {"in.txt", "out.txt"}, longer},
      // Under the fixed clock gabblor1 draws 8 texts, gabblor2 4.
      {"minimum", {{"in.txt", rare}}, {"in.txt", "out.txt", "-n", "5"}, std::nullopt},
      {"workers", {{"in.txt", larger}}, {"in.txt", "out.txt"}, longer, true},
      {"stdio", {{"in.txt", kCorpus}}, {"-", "-"}, std::nullopt, false, "in.txt", true},
      {"stdio list", {{"a.txt", kCorpus}, {"b.txt", kOther}, {"list.txt", "a.txt\nmissing.txt\nb.txt\n"}},
       {"-", "-", "-l"}, std::nullopt, false, "list.txt", true},
      {"model written", {{"a.txt", kCorpus}, {"b.txt", kOther}, {"list.txt", "a.txt\nmissing.txt\nb.txt\n"}},
       {"list.txt", "out.txt", "-l"}, longer, false, nullptr, false, true},
      {"model drawn", {{"a.txt", kCorpus}, {"b.txt", kOther}, {"list.txt", "a.txt\nmissing.txt\nb.txt\n"}},
       {"list.txt", "out.txt", "-l", "-n", "2"}, longer, false, nullptr, false, true, true},
      {"windows", {{"a.txt", kCorpus}, {"b.txt", kOther}, {"list.txt", "a.txt\nmissing.txt\nb.txt\n"}},
       {"list.txt", "out.txt", "-l"}, longer, true, nullptr, false, false, false, true},
      {"model written, no unnamed files", {{"in.txt", kCorpus}}, {"in.txt", "out.txt"}, longer, false, nullptr,
       false, true, false, false, true},
      {"windows kept, no unnamed files",
       {{"a.txt", kCorpus}, {"b.txt", kOther}, {"list.txt", "a.txt\nmissing.txt\nb.txt\n"}},
       {"list.txt", "out.txt", "-l"}, longer, true, nullptr, false, true, false, true, true},
  };
}

struct RunResult {
  bool exited = false;
  int status = -1;
  int signal = 0;
  std::string out, err, report;
  std::optional<std::string> file;  // out.txt afterwards
  std::set<std::string> names;      // the folder's files afterwards
};

class Driver {
 public:
  Driver(std::string shim, fs::path scratch) : shim_(std::move(shim)), scratch_(std::move(scratch)) {}

  // Runs program in a fresh folder holding the scenario's files.
  RunResult Run(const std::string& program, const Scenario& sc, const Failure* failure, long nth) {
    const fs::path dir = scratch_ / ("run" + std::to_string(next_++));
    const fs::path work = dir / "work";
    fs::create_directories(work);
    for (const auto& [name, bytes] : sc.files) Put(work / name, bytes);
    if (sc.old_out) Put(work / "out.txt", *sc.old_out);
    const std::string report = (dir / "report").string();

    std::vector<std::string> env_strings = Environment(sc, report);
    if (sc.kept) MakeKeptModel(program, sc, work, env_strings);
    if (failure != nullptr) {
      env_strings.push_back(std::string("FAULT_KIND=") + failure->kind);
      env_strings.push_back("FAULT_NTH=" + std::to_string(nth));
      env_strings.push_back(std::string("FAULT_ERROR=") + failure->error);
    }
    std::vector<char*> envp;
    for (std::string& s : env_strings) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> arg_strings{program};
    arg_strings.insert(arg_strings.end(), sc.args.begin(), sc.args.end());
    std::vector<char*> argv;
    for (std::string& s : arg_strings) argv.push_back(s.data());
    argv.push_back(nullptr);
    const std::string out_path = (dir / "stdout").string(), err_path = (dir / "stderr").string();
    const std::string in_path = sc.stdin_name != nullptr ? (work / sc.stdin_name).string() : "/dev/null";

    const int wstatus = Spawn(argv, envp, in_path, out_path, err_path, work);
    RunResult r;
    r.exited = WIFEXITED(wstatus);
    r.status = r.exited ? WEXITSTATUS(wstatus) : -1;
    r.signal = WIFSIGNALED(wstatus) ? WTERMSIG(wstatus) : 0;
    r.out = Slurp(out_path);
    r.err = Slurp(err_path);
    r.report = Slurp(report);
    if (sc.to_stdout)
      r.file = r.out;
    else if (fs::exists(work / "out.txt"))
      r.file = Slurp(work / "out.txt");
    for (const auto& entry : fs::directory_iterator(work)) r.names.insert(entry.path().filename().string());
    fs::remove_all(dir);
    return r;
  }

 private:
  // The run's environment without the failure: this process's, with the
  // fault library preloaded and the sanitizers set to be told apart.
  std::vector<std::string> Environment(const Scenario& sc, const std::string& report) const {
    std::vector<std::string> env_strings;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string_view v = *e;
      if (v.starts_with("LD_PRELOAD=") || v.starts_with("FAULT_") || v.starts_with("ASAN_OPTIONS=") ||
          v.starts_with("UBSAN_OPTIONS=") || v.starts_with("GABBLOR_MEMORY=") || v.starts_with("GABBLOR_TMPDIR="))
        continue;
      env_strings.emplace_back(v);
    }
    env_strings.push_back("LD_PRELOAD=" + shim_);
    env_strings.push_back("FAULT_CLOCK=1767268800");  // 2026-01-01 12:00:00 UTC
    env_strings.push_back("FAULT_REPORT=" + report);
    // A sanitizer runtime comes after the preloaded library; sanitizer
    // reports get an exit status of their own.
    env_strings.push_back("ASAN_OPTIONS=verify_asan_link_order=0:exitcode=86:abort_on_error=0");
    env_strings.push_back("UBSAN_OPTIONS=exitcode=87:print_stacktrace=1");
    if (sc.model) env_strings.push_back("GABBLOR_MODEL=model.bin");
    if (sc.no_unnamed_files) env_strings.push_back("FAULT_NO_TMPFILE=1");
    if (sc.windows) {
      env_strings.push_back("GABBLOR_MEMORY=4M");
      env_strings.push_back("GABBLOR_TMPDIR=.");
    }
    return env_strings;
  }

  // The model, made by a run without the shim.
  static void MakeKeptModel(const std::string& program, const Scenario& sc, const fs::path& work,
                            std::vector<std::string>& env_strings) {
    std::vector<char*> plain_env;
    for (std::string& s : env_strings)
      if (!s.starts_with("LD_PRELOAD=") && !s.starts_with("FAULT_")) plain_env.push_back(s.data());
    plain_env.push_back(nullptr);
    std::vector<std::string> plain_args{program};
    plain_args.insert(plain_args.end(), sc.args.begin(), sc.args.end());
    plain_args[2] = "kept.txt";
    std::vector<char*> plain_argv;
    for (std::string& s : plain_args) plain_argv.push_back(s.data());
    plain_argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
      const int null = open("/dev/null", O_RDWR);
      if (null < 0 || chdir(work.c_str()) != 0) _exit(125);
      dup2(null, 0);
      dup2(null, 1);
      dup2(null, 2);
      execve(plain_argv[0], plain_argv.data(), plain_env.data());
      _exit(127);
    }
    int wstatus = 0;
    while (waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
    }
    fs::remove(work / "kept.txt");
  }

  // Runs argv in work on the given streams and gives its wait status.
  static int Spawn(const std::vector<char*>& argv, const std::vector<char*>& envp, const std::string& in_path,
                   const std::string& out_path, const std::string& err_path, const fs::path& work) {
    const pid_t pid = fork();
    if (pid == 0) {  // only async-signal-safe calls until exec
      const int in = open(in_path.c_str(), O_RDONLY);
      const int o = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int e = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (in < 0 || o < 0 || e < 0 || chdir(work.c_str()) != 0) _exit(125);
      dup2(in, 0);
      dup2(o, 1);
      dup2(e, 2);
      alarm(60);  // a run that hangs dies of SIGALRM
      execve(argv[0], argv.data(), envp.data());
      _exit(127);
    }
    int wstatus = 0;
    while (waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
    }
    return wstatus;
  }

  std::string shim_;
  fs::path scratch_;
  std::atomic<long> next_{0};
};

std::map<std::string, long> Counts(const std::string& report) {
  std::map<std::string, long> counts;
  std::istringstream in(report);
  for (std::string kind; in >> kind;) {
    if (kind == "fired") {
      std::string rest;
      in >> rest >> rest;
      continue;
    }
    long n = 0;
    in >> n;
    counts[kind] = n;
  }
  return counts;
}

struct Baseline {
  RunResult run;
  std::map<std::string, long> counts;
  std::set<std::string> paths;  // what a report may name
};

std::string Basename(const std::string& path) { return fs::path(path).filename().string(); }

// What is wrong with run, or "" when the failure was handled.
// A run with status 0 after its fault: the text, and on the error stream
// nothing new but, for a kept model, one line naming it and why.
std::string JudgeWritten(const std::string& program, const Scenario& sc, const Baseline& base, const Failure& f,
                         const RunResult& r, bool retried) {
  if (r.file != *base.run.file) return "status 0 with another text";
  if (r.err == base.run.err) return "";
  // A kept model that cannot be read or written costs the run nothing but
  // one line naming it and why: the text is built and written.
  if (!sc.model || retried) return "status 0 but the error stream says more";
  const std::string prefix = Basename(program) + ": model.bin: ";
  const std::string reason = Reason(f.error);
  std::multiset<std::string> old_lines;
  for (const std::string& line : Lines(base.run.err)) old_lines.insert(line);
  int model_lines = 0;
  for (const std::string& line : Lines(r.err)) {
    if (auto it = old_lines.find(line); it != old_lines.end()) {
      old_lines.erase(it);
      continue;
    }
    if (!line.starts_with(prefix) || !(line.ends_with(reason) || line.ends_with(reason + ": the model is built again")))
      return "status 0 but the error stream says more: " + line;
    ++model_lines;
  }
  if (model_lines != 1 || !old_lines.empty()) return "status 0 but the error stream says more";
  return "";
}

// A run with status 1 after its fault: one line says what failed, and the
// other new lines only say that no text was made.
std::string JudgeFailureLines(const std::string& program, const Scenario& sc, const Baseline& base,
                              const Failure& f, const RunResult& r) {
  const std::string want_end = std::strcmp(f.kind, "alloc") == 0 ? "out of memory" : Reason(f.error);
  std::multiset<std::string> old_lines;
  for (const std::string& line : Lines(base.run.err)) old_lines.insert(line);
  int naming = 0;
  for (const std::string& line : Lines(r.err)) {
    if (auto it = old_lines.find(line); it != old_lines.end()) {
      old_lines.erase(it);
      continue;
    }
    const std::size_t colon = line.find(": ");
    const std::string who = colon == std::string::npos ? "" : line.substr(0, colon);
    const std::string what = colon == std::string::npos ? line : line.substr(colon + 2);
    if (who == Basename(program) && what.starts_with("no text: ")) continue;
    // An anonymous mapping that fails is memory the system would not give.
    const bool no_memory = std::strcmp(f.kind, "mmap") == 0 && what == "out of memory";
    if ((what == want_end || no_memory) && (base.paths.count(who) || who == Basename(program))) {
      ++naming;
      continue;
    }
    // The windowed build's scratch files are named by their folder.
    if (sc.windows && who == Basename(program) && what == ".: " + want_end) {
      ++naming;
      continue;
    }
    return "unexpected line on the error stream: " + line;
  }
  if (naming != 1) return "status 1 without one line naming the failure";
  return "";
}

std::string Judge(const std::string& program, const Scenario& sc, const Baseline& base, const Failure& f,
                  long nth, const RunResult& r) {
  const std::string& expected = *base.run.file;
  if (r.report.find(std::string("fired ") + f.kind + " " + std::to_string(nth) + "\n") == std::string::npos) {
    if (!sc.calls_vary) return "the call never came: the run differs from the counted one";
    // No failure: the run must be as one without a fault.
    if (!r.exited || r.status != 0 || r.file != expected || r.err != base.run.err)
      return "the call never came, and the run differs from one without a fault";
    return "";
  }
  if (!r.exited) return "killed by signal " + std::to_string(r.signal);
  if (r.err.find("Sanitizer") != std::string::npos || r.err.find("runtime error") != std::string::npos)
    return "sanitizer report";
  if (r.status != 0 && r.status != 1) return "exit status " + std::to_string(r.status);
  std::set<std::string> allowed = base.run.names;
  allowed.insert("out.txt");
  if (sc.model) allowed.insert("model.bin");
  for (const std::string& name : r.names)
    if (!allowed.count(name)) return "created " + name;
  const bool retried = std::strcmp(f.error, "EINTR") == 0 || std::strcmp(f.error, "short") == 0;
  if (r.status == 0) return JudgeWritten(program, sc, base, f, r, retried);
  if (retried) return "an interrupted or short call was reported, not retried";
  if (NoLocks(f)) return "a file system without locks ended the run, not written unlocked";
  if (const std::string why = JudgeFailureLines(program, sc, base, f, r); !why.empty()) return why;
  const bool writing = std::strcmp(f.kind, "write") == 0 || std::strcmp(f.kind, "close") == 0;
  const bool part_of_text = r.file && expected.starts_with(*r.file);
  if (sc.old_out) {
    if (r.file != sc.old_out && !(writing && part_of_text)) return "the old output file was changed";
  } else if (r.file && !r.file->empty() && !(writing && part_of_text)) {
    return "a new output file holds something other than the text's first part";
  }
  return "";
}

struct Job {
  std::string program;
  const Scenario* sc;
  const Baseline* base;
  const Failure* f;
  long nth;
};

// Makes the run without a fault of program on sc, checks it, and adds a job
// for every call of it that can fail. False when the setup is wrong.
bool AddScenario(Driver& driver, const std::string& program, const Scenario& sc,
                 const std::vector<Failure>& failures, Baseline& base, std::vector<Job>& jobs) {
  bool setup_ok = true;
  base.run = driver.Run(program, sc, nullptr, 0);
  base.counts = Counts(base.run.report);
  const std::string where = Basename(program) + " " + sc.name;
  if (!base.run.exited || base.run.status != 0 || !base.run.file) {
    std::printf("%s: the run without a fault failed (status %d): %s\n", where.c_str(), base.run.status,
                base.run.err.c_str());
    return false;
  }
  // A program the library cannot reach (one that links the C library
  // in) would fail no call and pass untested. Every run allocates; a run
  // on the standard streams alone opens nothing.
  if (base.counts["alloc"] == 0) {
    std::printf("%s: the fault library saw no call of the run: it was not preloaded into %s\n", where.c_str(),
                program.c_str());
    return false;
  }
  // Again: the counts must not change from one run to the next.
  if (!sc.calls_vary && Counts(driver.Run(program, sc, nullptr, 0).report) != base.counts) {
    std::printf("%s: two runs without a fault made different calls\n", where.c_str());
    setup_ok = false;
  }
  if (std::strcmp(sc.name, "minimum") == 0) {
    Scenario first = sc;
    first.args.resize(2);
    const RunResult once = driver.Run(program, first, nullptr, 0);
    if (!once.file || std::count(once.file->begin(), once.file->end(), '\n') >= 5) {
      std::printf("%s: the first text already meets the minimum\n", where.c_str());
      setup_ok = false;
    }
  }
  for (const auto& [name, bytes] : sc.files) {
    base.paths.insert(name);
    if (name == "list.txt") {
      std::istringstream listed(bytes);
      for (std::string entry; listed >> entry;) base.paths.insert(entry);
    }
  }
  base.paths.insert("out.txt");
  base.paths.insert("-");  // the standard input or output
  for (const Failure& f : failures)
    for (long n = 1; n <= base.counts[f.kind]; ++n) jobs.push_back({program, &sc, &base, &f, n});
  return setup_ok;
}

// Runs the jobs, one per core, and gives what went wrong in them; counts
// in handled the failures that were handled.
std::vector<std::string> RunJobs(Driver& driver, const std::vector<Job>& jobs, std::atomic<long>& handled) {
  std::atomic<std::size_t> next{0};
  std::mutex mu;
  std::vector<std::string> faults;
  std::vector<std::thread> workers;
  const unsigned n_workers = std::max(1u, std::thread::hardware_concurrency());
  for (unsigned w = 0; w < n_workers; ++w)
    workers.emplace_back([&] {
      for (std::size_t i; (i = next++) < jobs.size();) {
        const Job& j = jobs[i];
        const RunResult r = driver.Run(j.program, *j.sc, j.f, j.nth);
        const std::string wrong = Judge(j.program, *j.sc, *j.base, *j.f, j.nth, r);
        if (wrong.empty()) {
          ++handled;
          continue;
        }
        std::ostringstream s;
        s << Basename(j.program) << " " << j.sc->name << ": " << j.f->kind << " " << j.nth << " fails with "
          << j.f->error << ": " << wrong << " (status " << r.status << ")\n  stdout: " << r.out
          << "  stderr: " << r.err;
        std::lock_guard lock(mu);
        faults.push_back(s.str());
      }
    });
  for (std::thread& t : workers) t.join();
  return faults;
}

void PrintSummary(std::vector<std::string>& faults, const std::vector<Job>& jobs, int programs,
                  std::size_t scenarios, std::size_t failures, long handled,
                  std::chrono::steady_clock::time_point started) {
  std::sort(faults.begin(), faults.end());
  for (std::size_t i = 0; i < faults.size() && i < 40; ++i) std::printf("%s\n", faults[i].c_str());
  if (faults.size() > 40) std::printf("... and %zu more\n", faults.size() - 40);
  std::map<std::string, long> per_kind;
  for (const Job& j : jobs) ++per_kind[j.f->kind];
  std::printf("calls failed, by kind:");
  for (const char* k : kKinds) std::printf(" %s %ld", k, per_kind[k]);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  std::printf("\nfault injection: %zu runs (%d programs x %zu scenarios), %zu kinds of failure over %zu calls, "
              "%ld failures handled, %zu not, %.1f s\n",
              jobs.size(), programs, scenarios, failures, std::size(kKinds), handled, faults.size(), seconds);
}

}  // namespace

int main(int argc, char** argv) {
  // --no-workers leaves out the runs with worker threads: under the
  // sanitizers a thread's start allocates inside their runtime, which
  // cannot take a failure there.
  const bool no_workers = argc > 1 && std::strcmp(argv[1], "--no-workers") == 0;
  if (no_workers) {
    --argc;
    ++argv;
  }
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s [--no-workers] SHIM PROGRAM...\n", argv[0]);
    return 2;
  }
  const auto started = std::chrono::steady_clock::now();
  const std::string shim = fs::absolute(argv[1]).string();
  char tmpl[] = "/tmp/gabblor_faults_XXXXXX";
  if (mkdtemp(tmpl) == nullptr) {
    std::perror("mkdtemp");
    return 2;
  }
  Driver driver(shim, tmpl);
  std::vector<Scenario> scenarios = Scenarios();
  if (no_workers) std::erase_if(scenarios, [](const Scenario& sc) { return sc.calls_vary; });
  const std::vector<Failure> failures = AllFailures();

  std::vector<Job> jobs;
  std::map<std::pair<std::string, std::string>, Baseline> baselines;
  bool setup_ok = true;
  for (int p = 2; p < argc; ++p) {
    const std::string program = fs::absolute(argv[p]).string();
    for (const Scenario& sc : scenarios)
      if (!AddScenario(driver, program, sc, failures, baselines[{program, sc.name}], jobs)) setup_ok = false;
  }

  std::atomic<long> handled{0};
  std::vector<std::string> faults = RunJobs(driver, jobs, handled);
  fs::remove_all(tmpl);

  PrintSummary(faults, jobs, argc - 2, scenarios.size(), failures.size(), handled.load(), started);
  return setup_ok && faults.empty() ? 0 : 1;
}
