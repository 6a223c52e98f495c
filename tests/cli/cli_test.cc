// Both programs run as a user runs them: real files in a scratch folder,
// the exact standard output, the error stream, the exit status and the
// output file's bytes afterwards. Corpora have one path through the chain
// (or none), or the run sets GABBLOR_SEED, so no text depends on the clock.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <chrono>
#include <thread>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

const char kBanner[] =
    "Program written by: the gabblor developers\n"
    "https://gabblor.example.org/\n"
    "gabblor-dev@example.org\n";

struct Result {
  int status = -1;  // the exit status, or 128 + the signal that ended the run
  std::string out, err;
  long peak_kb = 0;  // the run's peak resident memory
};

std::string Slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::optional<std::string> FileIn(const fs::path& path) {
  if (!fs::exists(path)) return std::nullopt;
  return Slurp(path);
}

class Scratch {
 public:
  Scratch() {
    char tmpl[] = "/tmp/gabblor_cli_XXXXXX";
    dir_ = mkdtemp(tmpl);
  }
  ~Scratch() { fs::remove_all(dir_); }
  const fs::path& dir() const { return dir_; }
  void Put(const std::string& name, const std::string& bytes) const {
    fs::create_directories((dir_ / name).parent_path());
    std::ofstream(dir_ / name, std::ios::binary) << bytes;
  }
  // Runs program in the folder with args, no standard input, and env
  // ("NAME=value" added to the environment, "NAME" taken out of it), under
  // an address-space limit of `limit` bytes when it is not 0.
  Result Run(const char* program, const std::vector<std::string>& args,
             const std::vector<std::string>& env = {}, rlim_t limit = 0) const {
    const fs::path out = dir_ / ".stdout", err = dir_ / ".stderr";
    const pid_t pid = fork();
    if (pid == 0) {
      if (chdir(dir_.c_str()) != 0) _exit(126);
      const int in = open("/dev/null", O_RDONLY);
      const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(in, 0);
      dup2(o, 1);
      dup2(e, 2);
      for (const std::string& v : env) {
        if (v.find('=') == std::string::npos) {
          unsetenv(v.c_str());
        } else {
          putenv(const_cast<char*>(v.c_str()));
        }
      }
      std::vector<char*> argv{const_cast<char*>(program)};
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      if (limit != 0) {
        const rlimit as{limit, limit};
        setrlimit(RLIMIT_AS, &as);
      }
      execv(program, argv.data());
      _exit(127);
    }
    int wstatus = 0;
    rusage usage{};
    wait4(pid, &wstatus, 0, &usage);
    Result r;
    r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    r.peak_kb = usage.ru_maxrss;
    r.out = Slurp(out);
    r.err = Slurp(err);
    fs::remove(out);
    fs::remove(err);
    return r;
  }

 private:
  fs::path dir_;
};

struct Program {
  const char* path;
  const char* name;
  int order;             // of the chain
  std::size_t max_text;  // the most bytes a text holds
  const char* abc_text;  // the text of the corpus "a b c "
  const char* empty;     // why an empty file gives no text
};
const Program kPrograms[] = {
    {GABBLOR1_PATH, "gabblor1", 1, 34999, " \t a b c", "gabblor1: no text: the input files are empty\n"},
    {GABBLOR2_PATH, "gabblor2", 2, 49999, " a b c", "gabblor2: no text: the input files hold no SPACE-ended word\n"}};

std::string Unread(const Program& p) { return std::string(p.name) + ": no text: no input file could be read\n"; }

std::string Numbered(const char* stem, int i) {
  std::string s = stem;
  s += std::to_string(i);
  return s;
}

std::string Usage(const char* name) {
  return std::string("\nUsage: ") + name + " <infilename> <outfilename> [option(s)]\nFor help, use: " +
         name + " -h\n\n";
}

}  // namespace

TEST(Cli, CommandLineRules) {
  const std::optional<std::string> kAbsent;
  for (const Program& p : kPrograms) {
    const std::string abc = p.abc_text;
    const struct {
      std::vector<std::string> args;
      std::string out;
      int status;
      std::optional<std::string> file;  // "out" afterwards
    } cases[] = {
        {{"/h"}, "Option /h not recognized\nuse: \"gabblor -h\" for help\n" + std::string(kBanner), 1,
         kAbsent},
        {{"-help"}, "Option -help not recognized\nuse: \"gabblor -h\" for help\n" + std::string(kBanner),
         1, kAbsent},
        {{"-version"}, "Option -version not recognized\nuse: \"gabblor -h\" for help\n" + std::string(kBanner),
         1, kAbsent},
        {{"--HELP"}, "Option --HELP not recognized\nuse: \"gabblor -h\" for help\n" + std::string(kBanner),
         1, kAbsent},
        {{"--version="}, "Option --version= not recognized\nuse: \"gabblor -h\" for help\n" + std::string(kBanner),
         1, kAbsent},
        {{}, Usage(p.name) + kBanner, 1, kAbsent},
        {{"in", "out", "-n", "3", "-n", "1"}, Usage(p.name) + kBanner, 1, kAbsent},
        {{"in", "out"}, kBanner, 0, abc},
        {{"in", "out", "-x"}, "Unrecognized option -x\n" + std::string(kBanner), 0, abc},
        {{"in", "out", "-"}, "Unrecognized option -\n" + std::string(kBanner), 0, abc},
        {{"in", "out", "/"}, "Unrecognized option /\n" + std::string(kBanner), 0, abc},
        {{"in", "out", "-h"}, "Unrecognized option -h\n" + std::string(kBanner), 0, abc},
        {{"in", "out", "--help"}, "Unrecognized option --help\n" + std::string(kBanner), 0, abc},
        {{"in", "out", "--version"}, "Unrecognized option --version\n" + std::string(kBanner), 0, abc},
        {{"in", "out", "5"}, "Unrecognized option prefix 5\n", 1, kAbsent},
        {{"in", "out", "-n", "x"}, "Expected a positive number but found x\n", 1, kAbsent},
        {{"in", "out", "-x", "-n"}, "Unrecognized option -x\nExpected a positive number after -n\n", 1,
         kAbsent},
        {{"in", "out", "-n", "0"}, kBanner, 0, abc},
        {{"list", "out", "/list"}, kBanner, 0, abc},
        {{"in", "out", "-n", "99999999999999"},
         "No text can have 2147483647 lines: no word of the input holds a line feed\n" +
             std::string(kBanner),
         1, ""},
    };
    for (const auto& c : cases) {
      Scratch s;
      s.Put("in", "a b c ");
      s.Put("list", "in\n");
      const Result r = s.Run(p.path, c.args);
      std::string where = p.name;
      for (const std::string& a : c.args) where += " " + a;
      EXPECT_EQ(c.out, r.out) << where;
      EXPECT_EQ(c.status, r.status) << where;
      EXPECT_EQ("", r.err) << where;
      EXPECT_EQ(c.file, FileIn(s.dir() / "out")) << where;
    }
  }
}

TEST(Cli, HelpAndVersionAloneAndExact) {
  for (const Program& p : kPrograms) {
    Scratch s;
    const Result r = s.Run(p.path, {"-h"});
    EXPECT_EQ(0, r.status);
    EXPECT_EQ(0u, r.out.find(std::string("\nUsage: ") + p.name +
                             " <infilename> <outfilename> [-l,-list, -n <number of lines>, "
                             "-numlines <number of lines>]\n\n<outfilename> is always"));
    EXPECT_NE(std::string::npos, r.out.find("acceptable output.\n\n"));
    EXPECT_EQ(r.out.size(), r.out.find("acceptable output.\n\n") + 20) << "-h prints the four texts alone";
    EXPECT_EQ(std::string::npos, r.out.find("Program written by"));  // no banner
    const Result help = s.Run(p.path, {"--help"});
    EXPECT_EQ(0, help.status);
    EXPECT_EQ(0u, help.out.find(r.out)) << "--help prints what -h prints, then the environment";
    for (const char* variable : {"GABBLOR_SEED=", "GABBLOR_MODEL=", "GABBLOR_MEMORY=", "GABBLOR_TMPDIR="})
      EXPECT_NE(std::string::npos, help.out.find(std::string("\n") + variable)) << variable << " in\n" << help.out;
    EXPECT_EQ("", help.err);
    const Result version = s.Run(p.path, {"--version"});
    EXPECT_EQ(0, version.status);
    EXPECT_EQ(std::string(p.name) + " " GABBLOR_VERSION "\n", version.out);
    EXPECT_EQ("", version.err);
  }
}

TEST(Cli, LineMinimum) {
  // One path with two line feeds: met for 2, never for 3.
  for (const Program& p : kPrograms) {
    Scratch s;
    s.Put("in", "one\ntwo three\n ");
    s.Put("list", "in");
    Result r = s.Run(p.path, {"in", "out", "-numlines", "2abc"});
    EXPECT_EQ(0, r.status) << p.name;
    EXPECT_EQ(kBanner, r.out);
    r = s.Run(p.path, {"list", "out2", "-n", "3", "-l"});
    EXPECT_EQ(1, r.status) << p.name;
    EXPECT_EQ("Gave up after 10000 texts: none had 3 lines\n" + std::string(kBanner), r.out);
    EXPECT_FALSE(fs::exists(s.dir() / "out2") && fs::file_size(s.dir() / "out2") > 0);
  }
}

TEST(Cli, OutputFileIsReplacedOrLeftAlone) {
  for (const Program& p : kPrograms) {
    Scratch s;
    s.Put("in", "a b c ");
    s.Put("empty", "");
    s.Put("out", std::string(5000, 'z'));
    Result r = s.Run(p.path, {"in", "out"});
    EXPECT_EQ(0, r.status);
    EXPECT_EQ(p.abc_text, Slurp(s.dir() / "out")) << "the older, longer text is cut";
    EXPECT_EQ(0644u, static_cast<unsigned>(fs::status(s.dir() / "out").permissions()) & 0777u);

    s.Put("keep", "keep me");
    r = s.Run(p.path, {"empty", "keep"});
    EXPECT_EQ(1, r.status);
    EXPECT_EQ("error\n" + std::string(kBanner), r.out);
    EXPECT_EQ(p.empty, r.err);
    EXPECT_EQ("keep me", Slurp(s.dir() / "keep"));
    if (p.order == 2) {
      s.Put("hello", "hello");  // no SPACE: no token
      EXPECT_EQ(p.empty, s.Run(p.path, {"hello", "keep"}).err);
    }

    r = s.Run(p.path, {"nofile", "fresh"});
    EXPECT_EQ(1, r.status);
    EXPECT_EQ("error\n" + std::string(kBanner), r.out);
    EXPECT_EQ("nofile: No such file or directory\n" + Unread(p), r.err);
    EXPECT_EQ("", FileIn(s.dir() / "fresh").value_or("<absent>")) << "created, left empty";
  }
}

TEST(Cli, OutputThatCannotBeWritten) {
  for (const Program& p : kPrograms) {
    Scratch s;
    s.Put("in", "a b c ");
    const struct {
      std::string out, err;
      bool banner;
    } cases[] = {
        {"missing/out", "missing/out: No such file or directory\n", false},
        {"in/out", "in/out: Not a directory\n", false},
        {"/dev/full", "/dev/full: No space left on device\n", true},
    };
    for (const auto& c : cases) {
      const Result r = s.Run(p.path, {"in", c.out});
      EXPECT_EQ(1, r.status) << c.out;
      EXPECT_EQ(c.err, r.err) << c.out;
      EXPECT_EQ(c.banner ? kBanner : "", r.out) << c.out;
    }
    EXPECT_EQ("a b c ", Slurp(s.dir() / "in"));
    // Generator messages come before the report on the output file.
    const Result r = s.Run(p.path, {"nofile", "missing/out"});
    EXPECT_EQ("error\n", r.out);
    EXPECT_EQ("nofile: No such file or directory\nmissing/out: No such file or directory\n", r.err);
  }
}

TEST(Cli, AnOutputThatIsAnInputIsRefused) {
  // By its own name, a second name (a hard link, a symbolic link), named in
  // the list, or the list itself: refused before the model is built, so no
  // generator message and no banner, and every file keeps its bytes.
  const struct {
    std::vector<std::string> args;
    const char* output;  // as the message names it
    const char* input;
    const char* kind;
  } cases[] = {
      {{"k.txt", "k.txt"}, "k.txt", "k.txt", "input"},
      {{"k.txt", "hard"}, "hard", "k.txt", "input"},
      {{"k.txt", "sym"}, "sym", "k.txt", "input"},
      {{"list", "sym", "-l"}, "sym", "k.txt", "input"},
      {{"list", "other.txt", "-l"}, "other.txt", "other.txt", "input"},
      {{"list", "list", "-l"}, "list", "list", "list"},
      {{"list", "./list.link", "-l"}, "./list.link", "list", "list"},
  };
  for (const Program& p : kPrograms) {
    Scratch s;
    s.Put("k.txt", "a b c ");
    s.Put("other.txt", "x y z ");
    s.Put("list", "gone k.txt\nother.txt\n");
    ASSERT_EQ(0, link((s.dir() / "k.txt").c_str(), (s.dir() / "hard").c_str()));
    ASSERT_EQ(0, symlink("k.txt", (s.dir() / "sym").c_str()));
    ASSERT_EQ(0, link((s.dir() / "list").c_str(), (s.dir() / "list.link").c_str()));
    for (const auto& c : cases) {
      const Result r = s.Run(p.path, c.args);
      std::string where = p.name;
      for (const std::string& a : c.args) where += " " + a;
      EXPECT_EQ(1, r.status) << where;
      EXPECT_EQ("", r.out) << where;
      EXPECT_EQ(std::string(c.args.size() > 2 ? "gone: No such file or directory\n" : "") + p.name +
                    ": the output file \"" + c.output + "\" is the " + c.kind + " file \"" + c.input +
                    "\": nothing is written\n",
                r.err)
          << where;
      EXPECT_EQ("a b c ", Slurp(s.dir() / "k.txt")) << where;
      EXPECT_EQ("x y z ", Slurp(s.dir() / "other.txt")) << where;
      EXPECT_EQ("gone k.txt\nother.txt\n", Slurp(s.dir() / "list")) << where;
    }
    // A listed name that is missing is no input, and an output that is not
    // a regular file is not compared.
    Result r = s.Run(p.path, {"list", "gone", "-l"});
    EXPECT_EQ(0, r.status) << p.name << r.err;
    s.Put("devlist", "/dev/null k.txt");
    r = s.Run(p.path, {"devlist", "/dev/null", "-l"});
    EXPECT_EQ(0, r.status) << p.name << r.err;
    EXPECT_EQ(kBanner, r.out);
  }
}

TEST(Cli, RunsSharingAnOutputLeaveOneWholeText) {
  // Eight runs started at once write one output file, each a text of its
  // own length (a chain of distinct words is its own text); whatever the
  // order they come in, the file holds one of the texts, whole.
  constexpr int kRuns = 8, kRounds = 40;
  for (const Program& p : kPrograms) {
    Scratch s;
    std::vector<std::string> texts;
    for (int i = 0; i < kRuns; ++i) {
      std::string chain;
      for (int w = 0; w < 400 * (i + 1); ++w) chain += Numbered("r", i) + Numbered("w", w) + " ";
      s.Put(Numbered("in", i), chain);
      ASSERT_EQ(0, s.Run(p.path, {Numbered("in", i), "alone"}).status) << p.name;
      texts.push_back(Slurp(s.dir() / "alone"));
    }
    for (int round = 0; round < kRounds; ++round) {
      int go[2];
      ASSERT_EQ(0, pipe(go));
      std::vector<pid_t> pids;
      for (int i = 0; i < kRuns; ++i) {
        const std::string in = Numbered("in", i);
        const pid_t pid = fork();
        if (pid == 0) {
          close(go[1]);
          char byte;
          if (read(go[0], &byte, 1) != 0 || chdir(s.dir().c_str()) != 0) _exit(126);  // all start together
          const int null = open("/dev/null", O_RDWR);
          dup2(null, 0);
          dup2(null, 1);
          execl(p.path, p.path, in.c_str(), "shared", static_cast<char*>(nullptr));
          _exit(127);
        }
        pids.push_back(pid);
      }
      close(go[0]);
      close(go[1]);
      for (const pid_t pid : pids) {
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << p.name << " round " << round;
      }
      const std::string got = Slurp(s.dir() / "shared");
      ASSERT_TRUE(std::find(texts.begin(), texts.end(), got) != texts.end())
          << p.name << " round " << round << ": " << got.size() << " bytes, not one text";
    }
  }
}

TEST(Cli, AWaitForTheOutputFilesLockEnds) {
  // Another process holds a shared lock on the output file (this one, on a
  // descriptor of its own): a run waits for GABBLOR_LOCK_WAIT seconds, says
  // so once it has waited a second, and then gives up, the file as it was;
  // a lock given back within the wait lets the run write.
  for (const Program& p : kPrograms) {
    Scratch s;
    s.Put("in", "a b c ");
    s.Put("out", "as it was");
    const std::string path = (s.dir() / "out").string();
    const int held = open(path.c_str(), O_RDONLY | O_CLOEXEC);  // not the runs' own
    ASSERT_EQ(0, flock(held, LOCK_SH));
    const std::string gave_up = std::string(p.name) + ": the output file \"out\" is locked by another process: gave up after ";
    const std::string waiting = std::string(p.name) +
                                ": waiting for the output file \"out\", which another process holds locked (2 s at most: "
                                "GABBLOR_LOCK_WAIT)\n";
    const Result now = s.Run(p.path, {"in", "out"}, {"GABBLOR_LOCK_WAIT=0"});
    EXPECT_EQ(1, now.status) << p.name;
    EXPECT_EQ("", now.out) << p.name;
    EXPECT_EQ(gave_up + "0 s (GABBLOR_LOCK_WAIT), nothing is written\n", now.err) << p.name;
    const Result later = s.Run(p.path, {"in", "out"}, {"GABBLOR_LOCK_WAIT=2", "GABBLOR_THREADS=1"});
    EXPECT_EQ(1, later.status) << p.name;
    EXPECT_EQ(waiting + gave_up + "2 s (GABBLOR_LOCK_WAIT), nothing is written\n", later.err) << p.name;
    EXPECT_EQ("as it was", Slurp(s.dir() / "out")) << p.name;
    // Given back after a fifth of a second, within the default wait.
    std::thread give_back([held] {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      close(held);
    });
    const Result written = s.Run(p.path, {"in", "out"}, {"GABBLOR_LOCK_WAIT"});
    give_back.join();
    EXPECT_EQ(0, written.status) << p.name << written.err;
    EXPECT_EQ("", written.err) << p.name;
    EXPECT_EQ(p.abc_text, Slurp(s.dir() / "out")) << p.name;
    for (const char* bad : {"", "x", "-1", "+1", " 1", "1 ", "1.5", "4294967296"}) {
      const Result r = s.Run(p.path, {"in", "out"}, {std::string("GABBLOR_LOCK_WAIT=") + bad});
      EXPECT_EQ(1, r.status) << p.name << " \"" << bad << "\"";
      EXPECT_EQ("", r.out) << p.name;
      EXPECT_EQ(std::string(p.name) + ": GABBLOR_LOCK_WAIT must be a whole number of seconds from 0 to 4294967295, not \"" +
                    bad + "\"\n",
                r.err);
    }
    EXPECT_EQ(p.abc_text, Slurp(s.dir() / "out")) << p.name << ": left as it was";
  }
}

TEST(Cli, ListFiles) {
  for (const Program& p : kPrograms) {
    Scratch s;
    std::string long_name = "f";  // past the 16 bytes an old name buffer held
    for (int i = 0; i < 20; ++i) long_name = Numbered("folder", i) + "/" + long_name;
    s.Put("first", "a b ");
    s.Put(long_name, "a b ");
    s.Put("list", "first\n  gone\t" + long_name + "\r\n");
    Result r = s.Run(p.path, {"list", "out", "-l"});
    EXPECT_EQ(0, r.status) << p.name;
    EXPECT_EQ("gone: No such file or directory\n", r.err) << "the missing name, once";
    EXPECT_EQ(p.order == 1 ? " \t a b" : " a b", Slurp(s.dir() / "out"));

    r = s.Run(p.path, {"nolist", "out2", "-list"});
    EXPECT_EQ(1, r.status);
    EXPECT_EQ("", r.out) << "no banner";
    EXPECT_EQ("nolist: No such file or directory\n", r.err);
    EXPECT_FALSE(fs::exists(s.dir() / "out2"));

    s.Put("blank", " \n\t ");
    r = s.Run(p.path, {"blank", "out3", "-l"});
    EXPECT_EQ(1, r.status);
    EXPECT_EQ("error\n" + std::string(kBanner), r.out);
    EXPECT_EQ(Unread(p), r.err);
  }
}

TEST(Cli, DosTextReadsLikeUnixText) {
  for (const Program& p : kPrograms) {
    Scratch s;
    s.Put("unix", "one\ntwo three\n ");
    s.Put("dos", "one\r\ntwo three\r\n \x1Atrailing junk ");
    s.Put("nul", std::string("one\ntwo\0 three\n ", 16));
    Result a = s.Run(p.path, {"unix", "a"});
    Result b = s.Run(p.path, {"dos", "b"});
    Result c = s.Run(p.path, {"nul", "c"});
    EXPECT_EQ(0, a.status + b.status + c.status);
    EXPECT_EQ(Slurp(s.dir() / "a"), Slurp(s.dir() / "b"));
    EXPECT_EQ(Slurp(s.dir() / "a"), Slurp(s.dir() / "c"));
    EXPECT_EQ(std::string::npos, Slurp(s.dir() / "b").find('\r'));
    EXPECT_EQ("nul: warning: NUL bytes ignored\n", c.err);
  }
}

namespace {

// Why no pseudo-terminal can be had here, or "" when one can.
std::string NoTerminal() {
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0) return std::string("posix_openpt: ") + std::strerror(errno);
  const bool ok = grantpt(master) == 0 && unlockpt(master) == 0;
  const int err = errno;
  close(master);
  return ok ? "" : std::string("grantpt or unlockpt: ") + std::strerror(err);
}

#define SKIP_WITHOUT_TERMINAL()                                                  \
  if (const std::string why = NoTerminal(); !why.empty()) GTEST_SKIP() << why

std::string Repeated(const std::string& words, int times) {
  std::string all;
  for (int i = 0; i < times; ++i) all += words;
  return all;
}

// Runs program with args in the scratch folder with its error stream (and
// with `both`, its standard output) on a terminal of `columns` columns (0: a
// size the terminal does not know), while a thread feeds the FIFO "slow" two
// halves 1.5 s apart, so reading takes longer than a second. Returns the
// exit status and what the terminal received.
std::pair<int, std::string> RunOnTerminal(const Scratch& s, const char* program,
                                          const std::vector<std::string>& args, unsigned short columns = 80,
                                          const std::string& first = Repeated("x y ", 1000),
                                          const std::string& second = Repeated("x y ", 1000), bool both = false) {
  const fs::path fifo = s.dir() / "slow";
  if (mkfifo(fifo.c_str(), 0600) != 0) return {-1, "mkfifo failed"};
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return {-1, "no terminal"};
  const winsize size{24, columns, 0, 0};
  if (ioctl(master, TIOCSWINSZ, &size) != 0) return {-1, "TIOCSWINSZ failed"};
  const std::string slave_name = ptsname(master);
  std::thread writer([&] {
    const int fd = open(fifo.c_str(), O_WRONLY);
    if (write(fd, first.data(), first.size()) < 0) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    if (write(fd, second.data(), second.size()) < 0) return;
    close(fd);
  });
  std::vector<char*> argv{const_cast<char*>(program)};
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    const int slave = open(slave_name.c_str(), O_RDWR);
    const int out = open((s.dir() / ".out").c_str(), O_WRONLY | O_CREAT, 0644);
    dup2(slave, 2);
    dup2(both ? slave : out, 1);
    if (chdir(s.dir().c_str()) != 0) _exit(126);
    execv(program, argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  writer.join();
  std::string screen;
  char buf[4096];
  pollfd pfd{master, POLLIN, 0};
  while (poll(&pfd, 1, 100) > 0) {
    const ssize_t n = read(master, buf, sizeof buf);
    if (n <= 0) break;
    screen.append(buf, static_cast<std::size_t>(n));
  }
  close(master);
  fs::remove(fifo);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), screen};
}

}  // namespace

// The places of `lines` in screen, each after the one before; npos from
// the first one missing on.
std::vector<std::size_t> InOrder(const std::string& screen, const std::vector<std::string>& lines) {
  std::vector<std::size_t> at;
  std::size_t from = 0;
  for (const std::string& line : lines) {
    from = from == std::string::npos ? from : screen.find(line, from);
    at.push_back(from);
  }
  return at;
}

TEST(Cli, ProgressFollowsTheWholeRun) {
  // The read, then each stage of the build as it begins; erased at the end,
  // before the banner. A stage is drawn when it begins: these come at once
  // after the slow read.
  SKIP_WITHOUT_TERMINAL();
  for (const Program& p : kPrograms) {
    Scratch s;
    const auto [status, screen] = RunOnTerminal(s, p.path, {"slow", "text"});
    EXPECT_EQ(0, status) << p.name;
    const std::vector<std::string> lines = {"\rreading: 1 file, 0.0 MB\033[K", "\rbuilding: interning words\033[K",
                                            "\rbuilding: dealing records\033[K", "\rbuilding: counting\033[K",
                                            "\rdrawing\033[K"};
    const std::vector<std::size_t> at = InOrder(screen, lines);
    for (std::size_t i = 0; i < lines.size(); ++i) EXPECT_NE(std::string::npos, at[i]) << p.name << ": " << screen;
    EXPECT_TRUE(screen.ends_with("\r\033[K")) << "erased when done: " << screen;
    EXPECT_EQ("", s.Run(p.path, {"text", "again"}).err) << "not a terminal: nothing";
  }
  // A line minimum no text meets: every text has the one line feed of a
  // chain of distinct words. The texts drawn, and the most lines one had;
  // with the text on the standard output the messages come to the terminal,
  // each after the line is erased, and the line is not drawn again.
  std::string first, second = "last\nline ";
  for (int i = 0; i < 100; ++i) first += Numbered("w", i) + " ";
  for (const Program& p : kPrograms) {
    Scratch s;
    const auto [status, screen] = RunOnTerminal(s, p.path, {"slow", "-", "-n", "2"}, 80, first, second);
    EXPECT_EQ(1, status) << p.name;
    const std::string gave_up = "Gave up after 10000 texts: none had 2 lines\r\n";
    const std::vector<std::size_t> at =
        InOrder(screen, {"\rdrawing: 1 of 10000 texts, longest 1 of 2 lines\033[K", "\r\033[K" + gave_up});
    EXPECT_NE(std::string::npos, at[0]) << p.name << ": " << screen;
    ASSERT_NE(std::string::npos, at[1]) << "erased before the message: " << screen;
    EXPECT_EQ(std::string::npos, screen.find("drawing", at[1])) << "drawn again: " << screen;
    EXPECT_NE(std::string::npos, screen.find("gabblor-dev@example.org\r\n", at[1])) << "the banner follows";
  }
  // With the text on the terminal as well, the banner after it starts a
  // line of its own; the text itself gains no byte (StandardInputAndOutput).
  for (const Program& p : kPrograms) {
    Scratch s;
    const auto [status, screen] = RunOnTerminal(s, p.path, {"slow", "-"}, 80, first, second, true);
    EXPECT_EQ(0, status) << p.name;
    EXPECT_NE(std::string::npos, screen.find("last\r\nline\r\nProgram written by: ")) << p.name << ": " << screen;
  }
}

TEST(Cli, ProgressNeverWraps) {
  // Cut to the width less one column by whole items; left out when the
  // terminal is too narrow for "reading" or does not know its width.
  const struct {
    unsigned short columns;
    const char* line;  // the line drawn, or nullptr for none
  } cases[] = {{20, "\rreading: 0.0 MB\033[K"},
               {16, "\rreading: 0.0 MB\033[K"},
               {15, "\rreading\033[K"},
               {8, "\rreading\033[K"},
               {7, nullptr},
               {0, nullptr}};
  SKIP_WITHOUT_TERMINAL();
  const Program& p = kPrograms[1];
  for (const auto& c : cases) {
    Scratch s;
    const auto [status, screen] = RunOnTerminal(s, p.path, {"slow", "text"}, c.columns);
    EXPECT_EQ(0, status) << c.columns;
    if (c.line == nullptr) {
      EXPECT_EQ("", screen) << c.columns << " columns";
      continue;
    }
    ASSERT_NE(std::string::npos, screen.find(c.line)) << c.columns << ": " << screen;
    // Every piece between two carriage returns fits in the width.
    std::size_t at = 0;
    while ((at = screen.find('\r', at)) != std::string::npos) {
      std::size_t end = screen.find('\r', at + 1);
      if (end == std::string::npos) end = screen.size();
      std::string piece = screen.substr(at + 1, end - at - 1);
      if (piece.starts_with("\033[K")) piece.erase(0, 3);
      if (piece.ends_with("\033[K")) piece.erase(piece.size() - 3);
      EXPECT_LT(piece.size(), c.columns) << c.columns << " columns: \"" << piece << "\"";
      at = end;
    }
  }
}

TEST(Cli, ErrorLinesStandApartFromProgress) {
  // The progress line stands once the FIFO is read; the missing file after
  // it is reported on a line of its own, and the progress line comes back.
  SKIP_WITHOUT_TERMINAL();
  for (const Program& p : kPrograms) {
    Scratch s;
    s.Put("in", "a b c ");
    s.Put("list", "slow gone in");
    const auto [status, screen] = RunOnTerminal(s, p.path, {"list", "text", "-l"});
    EXPECT_EQ(0, status) << p.name;
    const std::string report = "gone: No such file or directory\r\n";  // the terminal adds the CR
    const std::size_t at = screen.find(report);
    ASSERT_NE(std::string::npos, at) << p.name << ": " << screen;
    ASSERT_NE(std::string::npos, screen.rfind("reading: ", at)) << "progress stood before";
    EXPECT_EQ("\r\033[K", screen.substr(at - 4, 4)) << "erased first: " << screen;
    EXPECT_EQ(at + report.size(), screen.find("\rreading: 2 files, ", at)) << "drawn again: " << screen;
  }
}

namespace {

// The text file's properties that hold for any input.
void ExpectSaneText(const Program& p, const std::string& text) {
  EXPECT_LE(text.size(), p.max_text) << p.name;
  EXPECT_EQ(std::string::npos, text.find('\0')) << p.name;
}

}  // namespace

TEST(Faults, InputsThatAreNotText) {
  for (const Program& p : kPrograms) {
    Scratch s;
    s.Put("folder/x", "a b ");
    std::string noise(20 << 20, '\0');
    std::uint64_t state = 42;
    for (char& c : noise) {
      state = state * 6364136223846793005ull + 1442695040888963407ull;
      c = static_cast<char>(state >> 56);
      if (c == '\x1A') c = 'z';  // Ctrl-Z would end the file: read all 20 MB
    }
    s.Put("noise", noise);
    s.Put("token", std::string(100 << 20, 'x'));  // one run, no SPACE anywhere
    s.Put("out", "keep");

    Result r = s.Run(p.path, {"folder", "out"});
    EXPECT_EQ(1, r.status);
    EXPECT_EQ("folder: Is a directory\n" + Unread(p), r.err);
    EXPECT_EQ("keep", Slurp(s.dir() / "out"));

    r = s.Run(p.path, {"/proc/self/mem", "out"});  // opens, then every read fails
    EXPECT_EQ(1, r.status);
    EXPECT_EQ("", r.out) << "nothing drawn, no banner";
    EXPECT_EQ("/proc/self/mem: Input/output error\n" + Unread(p), r.err);
    EXPECT_EQ("keep", Slurp(s.dir() / "out"));
    s.Put("list", "in\n/proc/self/mem\nin\n");  // one read, then a failure: loading stops
    s.Put("in", "a b c ");
    r = s.Run(p.path, {"list", "out", "-l"});
    EXPECT_EQ(1, r.status);
    EXPECT_EQ("/proc/self/mem: Input/output error\n" + std::string(p.name) +
                  ": no text: an input file could not be read\n",
              r.err);
    EXPECT_EQ("keep", Slurp(s.dir() / "out"));

    r = s.Run(p.path, {"noise", "noisy"});
    EXPECT_EQ(0, r.status) << p.name << r.err;
    EXPECT_EQ("noise: warning: NUL bytes ignored\n", r.err);
    ExpectSaneText(p, Slurp(s.dir() / "noisy"));

    r = s.Run(p.path, {"token", "out"});
    if (p.order == 1) {  // no token: the start token and the end word
      EXPECT_EQ(0, r.status);
      EXPECT_EQ(" \t", Slurp(s.dir() / "out"));
    } else {
      EXPECT_EQ(1, r.status);
      EXPECT_EQ("keep", Slurp(s.dir() / "out"));
    }
    s.Put("token", std::string(100 << 20, 'x') + " ");  // one token past the capacity
    r = s.Run(p.path, {"token", "out2"});
    EXPECT_EQ(0, r.status);
    EXPECT_EQ(p.order == 1 ? " \t" : "", Slurp(s.dir() / "out2"));
  }
}

TEST(Faults, BytesTheReaderDropsTakeNoMemory) {
  // A sparse file of 1 GiB: a line of text, NUL bytes, a line at its end.
  // The NUL bytes are dropped as they are read, so the run's peak stays far
  // below the file's size.
  constexpr off_t kSize = off_t{1} << 30;
  [[maybe_unused]] constexpr long kMaxPeakKb = 200 << 10;
  Scratch s;
  const fs::path sparse = s.dir() / "sparse";
  const int fd = open(sparse.c_str(), O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(0, ftruncate(fd, kSize));
  ASSERT_EQ(7, pwrite(fd, "a b c \n", 7, 0));
  ASSERT_EQ(6, pwrite(fd, "x y z ", 6, kSize - 6));
  close(fd);
  struct stat st{};
  ASSERT_EQ(0, stat(sparse.c_str(), &st));
  if (st.st_blocks * 512 > kSize / 2) GTEST_SKIP() << "the file system makes no sparse files";
  for (const Program& p : kPrograms) {
    const Result r = s.Run(p.path, {"sparse", "out"});
    EXPECT_EQ(0, r.status) << p.name;
    EXPECT_EQ("sparse: warning: NUL bytes ignored\n", r.err) << p.name;
    EXPECT_EQ(std::string(p.order == 1 ? " \t" : "") + " a b c \nx y z", Slurp(s.dir() / "out")) << p.name;
#ifndef __SANITIZE_THREAD__  // its shadow memory is several times what the program touches
    EXPECT_LT(r.peak_kb, kMaxPeakKb) << p.name << ": peak " << r.peak_kb << " kB";
#endif
  }
}

TEST(Faults, LongListsAndLongNames) {
  for (const Program& p : kPrograms) {
    Scratch s;
    std::string list, expected_err;
    for (int i = 0; i < 10000; ++i) {
      const std::string name = Numbered("f", i);
      if (i % 10 == 3) {
        expected_err += name + ": No such file or directory\n";
      } else {
        s.Put(name, Numbered("w", i % 7) + " ");
      }
      list += name + (i % 2 ? "\n" : "\t ");
    }
    std::string deep;  // a 4000-byte path
    while (deep.size() < 3800) deep += std::string(190, 'd') + "/";
    deep += std::string(4000 - deep.size(), 'f');
    ASSERT_EQ(4000u, deep.size());
    s.Put(deep, "deep ");
    list += deep + "\n";
    s.Put("list", list);
    const Result r = s.Run(p.path, {"list", "out", "-l"});
    EXPECT_EQ(0, r.status) << p.name;
    EXPECT_EQ(expected_err, r.err);
    const std::string text = Slurp(s.dir() / "out");
    EXPECT_FALSE(text.empty());
    ExpectSaneText(p, text);
  }
}

TEST(Faults, OutOfMemoryWhileReading) {
#ifdef GABBLOR_SANITIZED
  GTEST_SKIP() << "a sanitizer's shadow memory does not fit under an address-space limit";
#endif
  // Distinct words: a model far beyond the address space the run may have.
  std::string corpus;
  for (int i = 0; i < 3000000; ++i) corpus += Numbered("word", i) + " ";
  for (const Program& p : kPrograms) {
    Scratch s;
    s.Put("big", corpus);
    s.Put("out", "keep me");
    const Result r = s.Run(p.path, {"big", "out"}, {}, rlim_t{96} << 20);
    ASSERT_LT(r.status, 128) << p.name << " died of signal " << r.status - 128;
    EXPECT_EQ(1, r.status);
    EXPECT_EQ(std::string(p.name) + ": out of memory\n", r.err);
    EXPECT_EQ("keep me", Slurp(s.dir() / "out"));
  }
}

// Runs program on `in` in the folder under an address-space limit of
// `limit` bytes, on one thread or on the default count (GABBLOR_THREADS
// unset); its exit status, or 128 + the signal that ended it.
int RunUnderLimit(const Scratch& s, const Program& p, rlim_t limit, bool one_thread) {
  return s.Run(p.path, {"in", "out"}, {one_thread ? "GABBLOR_THREADS=1" : "GABBLOR_THREADS"}, limit).status;
}

TEST(Faults, AllThreadsFitWhereOneThreadFits) {
#ifdef GABBLOR_SANITIZED
  GTEST_SKIP() << "a sanitizer's shadow memory does not fit under an address-space limit";
#endif
  // Big enough for a worker on every CPU (the build gives one per 128 KiB),
  // words drawn from a large vocabulary so that every table grows.
  cpu_set_t set;
  CPU_ZERO(&set);
  const int cpus = sched_getaffinity(0, sizeof set, &set) == 0 ? std::clamp(CPU_COUNT(&set), 1, 1024) : 1;
  const std::size_t bytes = std::max<std::size_t>(4u << 20, static_cast<std::size_t>(cpus) * (384u << 10));
  std::string corpus;
  std::uint64_t state = 11;
  while (corpus.size() < bytes) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    corpus += Numbered("w", static_cast<int>((state >> 33) % 200000)) + ((state >> 20) % 16 ? " " : "\n ");
  }
  constexpr rlim_t kMiB = rlim_t{1} << 20;
  for (const Program& p : kPrograms) {
    Scratch s;
    s.Put("in", corpus);
    // The one-thread peak: the smallest limit, to a MiB, under which one
    // thread builds the model and writes its text.
    rlim_t fails = 1, passes = 2048;
    ASSERT_EQ(0, RunUnderLimit(s, p, passes * kMiB, true)) << p.name << " on one thread under " << passes << " MiB";
    while (passes - fails > 1) {
      const rlim_t mid = (fails + passes) / 2;
      (RunUnderLimit(s, p, mid * kMiB, true) == 0 ? passes : fails) = mid;
    }
    // Every run on all CPUs passes at 1.5 x that: memory per worker stays
    // small and the workers take nothing they do not use.
    const rlim_t limit = passes * 3 / 2;
    for (int run = 0; run < 5; ++run) {
      fs::remove(s.dir() / "out");
      EXPECT_EQ(0, RunUnderLimit(s, p, limit * kMiB, false))
          << p.name << " on " << cpus << " CPUs under " << limit << " MiB, run " << run << "; one thread needs "
          << passes << " MiB";
      EXPECT_FALSE(Slurp(s.dir() / "out").empty()) << p.name;
    }
  }
}

TEST(Faults, LineMinimumMetAfterManyAttempts) {
  // "\n" rarely follows "a", and a text needs three of them: many texts are
  // drawn and thrown away before one is kept.
  std::string corpus;
  for (int i = 0; i < 40; ++i) corpus += "a a a a a a a a a a a a a a a a \n a ";
  for (const Program& p : kPrograms) {
    Scratch s;
    s.Put("in", corpus + "b ");
    const Result r = s.Run(p.path, {"in", "out", "-n", "25"}, {"GABBLOR_SEED=25"});
    EXPECT_EQ(0, r.status) << p.name << r.out;
    const std::string text = Slurp(s.dir() / "out");
    EXPECT_GE(std::count(text.begin(), text.end(), '\n'), 25) << p.name;
  }
}

TEST(Cli, ThreadCountFromTheEnvironment) {
  // A 2 MB chain of distinct words: one path, so its text is the same for
  // every seed, and big enough that the build takes several workers.
  std::string chain;
  for (int i = 0; chain.size() < (2u << 20); ++i) chain += Numbered("w", i) + " ";
  const char* const kBad[] = {"0", "x", "-1", "", "99999", "4x", " 4", "1025"};
  for (const Program& p : kPrograms) {
    Scratch s;
    s.Put("in", chain);
    std::string want = p.order == 1 ? " \t" : "";
    for (int i = 0;; ++i) {
      const std::string word = Numbered(" w", i);
      if (want.size() + word.size() > p.max_text) break;
      want += word;
    }
    const std::string printed = p.order == 1 ? "MAXTEXT reached\n" : "";
    for (const char* threads : {"", "1", "4", "15", "1024"}) {
      const std::vector<std::string> env = {std::string("GABBLOR_THREADS=") + threads};
      const Result r = s.Run(p.path, {"in", "out"}, *threads ? env : std::vector<std::string>{});
      EXPECT_EQ(0, r.status) << p.name << " " << threads;
      EXPECT_EQ(printed + kBanner, r.out) << p.name << " " << threads;
      EXPECT_EQ("", r.err) << p.name << " " << threads;
      EXPECT_EQ(want, Slurp(s.dir() / "out")) << p.name << " " << threads;
    }
    for (const char* bad : kBad) {
      const Result r = s.Run(p.path, {"in", Numbered("bad", 0)}, {std::string("GABBLOR_THREADS=") + bad});
      EXPECT_EQ(1, r.status) << p.name << " \"" << bad << "\"";
      EXPECT_EQ("", r.out) << p.name << " \"" << bad << "\"";
      EXPECT_EQ(std::string(p.name) + ": GABBLOR_THREADS must be a whole number from 1 to 1024, not \"" + bad + "\"\n",
                r.err);
      EXPECT_FALSE(fs::exists(s.dir() / "bad0")) << p.name << " \"" << bad << "\"";
    }
  }
}

namespace {

// A 3 MB corpus of many paths: the seed chooses the text.
std::string ManyPaths() {
  std::string corpus;
  std::uint64_t state = 7;
  while (corpus.size() < (3u << 20)) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    corpus += Numbered("v", static_cast<int>((state >> 33) % 5000)) + ((state >> 20) % 9 ? " " : "\n ");
  }
  return corpus;
}

}  // namespace

TEST(Cli, ThreadCountKeepsTheSeedsText) {
  const std::string corpus = ManyPaths();
  for (const Program& p : kPrograms) {
    Scratch s;
    s.Put("in", corpus);
    std::optional<std::string> first;
    for (const char* threads : {"1", "2", "5", "12"}) {
      const Result r = s.Run(p.path, {"in", "out"},
                             {"GABBLOR_SEED=1767268800", std::string("GABBLOR_THREADS=") + threads});
      ASSERT_EQ(0, r.status) << p.name << " " << threads << r.err;
      const std::string text = Slurp(s.dir() / "out");
      if (!first) first = text;
      EXPECT_TRUE(*first == text) << p.name << " with " << threads << " threads";
    }
    EXPECT_GT(first->size(), 100u) << p.name;
  }
}

TEST(Cli, SeedFromTheEnvironment) {
  // Each seed gives its own text, the same on every run, and a line minimum
  // is met from the same sequence.
  const std::string corpus = ManyPaths();
  const char* const kBad[] = {"", "x", "-1", "+1", " 1", "1 ", "1x", "0x10", "4294967296",
                              "99999999999999999999"};
  for (const Program& p : kPrograms) {
    Scratch s;
    s.Put("in", corpus);
    std::map<std::string, std::string> texts;  // seed -> text
    for (const char* seed : {"0", "1", "2", "4294967295", "0002"}) {
      for (int run = 0; run < 2; ++run) {
        const Result r = s.Run(p.path, {"in", "out", "-n", "3"}, {std::string("GABBLOR_SEED=") + seed});
        ASSERT_EQ(0, r.status) << p.name << " " << seed << r.err;
        const std::string text = Slurp(s.dir() / "out");
        EXPECT_GE(std::count(text.begin(), text.end(), '\n'), 3) << p.name << " " << seed;
        if (run == 0) texts[seed] = text;
        EXPECT_TRUE(texts[seed] == text) << p.name << " " << seed << ": the same text again";
      }
    }
    EXPECT_TRUE(texts["1"] != texts["2"]) << p.name;
    EXPECT_TRUE(texts["2"] != texts["4294967295"]) << p.name;
    EXPECT_TRUE(texts["2"] == texts["0002"]) << p.name;
    EXPECT_TRUE(texts["0"] == texts["1"]) << p.name << ": the C library's srand takes 0 for 1";
    for (const char* bad : kBad) {
      const Result r = s.Run(p.path, {"in", "bad"}, {std::string("GABBLOR_SEED=") + bad});
      EXPECT_EQ(1, r.status) << p.name << " \"" << bad << "\"";
      EXPECT_EQ("", r.out) << p.name << " \"" << bad << "\"";
      EXPECT_EQ(std::string(p.name) + ": GABBLOR_SEED must be a whole number from 0 to 4294967295, not \"" + bad +
                    "\"\n",
                r.err);
      EXPECT_FALSE(fs::exists(s.dir() / "bad")) << p.name << " \"" << bad << "\"";
    }
  }
}

// Whether process pid holds a file open in folder (a scratch file shows
// there by the name it was made with, "(deleted)" after it).
bool HoldsFileIn(pid_t pid, const fs::path& folder) {
  std::error_code ec;
  for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    const fs::path target = fs::read_symlink(fd.path(), ec);
    if (!ec && target.string().rfind(folder.string() + "/", 0) == 0) return true;
  }
  return false;
}

// Runs program on the FIFO "feed" with env, writes `corpus` to it and, once
// the run holds a file in the scratch folder `tmp` (its spill, the corpus
// past its budget), sends it `sig` before the corpus ends. Its status.
int KilledWhileSpilling(const Scratch& s, const char* program, const std::vector<std::string>& args,
                        const std::vector<std::string>& env, const std::string& corpus, int sig) {
  const fs::path fifo = s.dir() / "feed", tmp = s.dir() / "tmp";
  if (mkfifo(fifo.c_str(), 0600) != 0) return -1;
  const pid_t pid = fork();
  if (pid == 0) {
    if (chdir(s.dir().c_str()) != 0) _exit(126);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    for (const std::string& v : env) putenv(const_cast<char*>(v.c_str()));
    std::vector<char*> argv{const_cast<char*>(program), const_cast<char*>("feed")};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(program, argv.data());
    _exit(127);
  }
  int status = -1;
  const auto ended = [&] { return waitpid(pid, &status, WNOHANG) == pid; };
  int fd = -1;
  bool gone = false;
  while (fd < 0 && !(gone = ended())) {
    fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (!gone) {
    fcntl(fd, F_SETFL, 0);
    const auto old = std::signal(SIGPIPE, SIG_IGN);
    for (std::size_t at = 0; at < corpus.size();) {
      const ssize_t n = write(fd, corpus.data() + at, corpus.size() - at);
      if (n <= 0) break;
      at += static_cast<std::size_t>(n);
    }
    // A run that never spills is not waited for without end: past some
    // 30,000 looks the corpus is ended, and it ends on its own.
    bool spills = false;
    for (int look = 0; look < 30000 && !(spills = HoldsFileIn(pid, tmp)) && !(gone = ended()); ++look)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (spills) kill(pid, sig);
    close(fd);
    if (!gone) waitpid(pid, &status, 0);
    std::signal(SIGPIPE, old);
  }
  fs::remove(fifo);
  if (gone || !WIFSIGNALED(status)) return -1;  // it ended on its own, or never started or spilled
  return 128 + WTERMSIG(status);
}

// The folder's files and their bytes.
std::map<std::string, std::string> FolderFiles(const fs::path& folder) {
  std::map<std::string, std::string> files;
  for (const auto& f : fs::recursive_directory_iterator(folder))
    if (f.is_regular_file()) files[f.path().lexically_relative(folder).string()] = Slurp(f.path());
  return files;
}

TEST(Cli, ACorpusPastTheMemoryBudgetGivesTheSameText) {
  // Past GABBLOR_MEMORY the corpus is built in windows, its records spilled
  // to the scratch folder and the model drawn from a file there: the text
  // is the unbounded build's, with and without a kept model, and nothing is
  // left in the folder, nor after a run killed while it spills. Words that alone take the budget end the run with
  // one line, before the output file is made.
  const std::string corpus = ManyPaths();
  for (const Program& p : kPrograms) {
    Scratch s;
    s.Put("in", corpus);
    fs::create_directories(s.dir() / "tmp");
    const std::string tmp = "GABBLOR_TMPDIR=" + (s.dir() / "tmp").string();
    const Result plain = s.Run(p.path, {"in", "plain", "-n", "2"}, {"GABBLOR_SEED=5", "GABBLOR_MEMORY"});
    ASSERT_EQ(0, plain.status) << p.name << plain.err;
    for (const char* memory : {"1M", "3000000", "8M"}) {
      const Result r = s.Run(p.path, {"in", "out", "-n", "2"},
                             {"GABBLOR_SEED=5", std::string("GABBLOR_MEMORY=") + memory, tmp, "GABBLOR_STAGES=1"});
      ASSERT_EQ(0, r.status) << p.name << " " << memory << r.err;
      EXPECT_NE(std::string::npos, r.err.find(" windows, ")) << p.name << " " << memory << ": built in windows";
      // The spill as written, within a tenth of what was predicted before it.
      unsigned long long spilled = 0, predicted = 0;
      const std::size_t line = r.err.find(" batches, ");
      ASSERT_NE(std::string::npos, line) << r.err;
      ASSERT_EQ(2, std::sscanf(r.err.c_str() + line, " batches, %llu bytes (predicted %llu)", &spilled, &predicted))
          << r.err;
      EXPECT_NEAR(1.0, static_cast<double>(predicted) / static_cast<double>(spilled), 0.1) << p.name << " " << r.err;
      EXPECT_TRUE(Slurp(s.dir() / "plain") == Slurp(s.dir() / "out")) << p.name << " " << memory;
      EXPECT_TRUE(fs::is_empty(s.dir() / "tmp")) << p.name << " " << memory;
    }
    for (int run = 0; run < 2; ++run) {  // the model written in windows, then drawn from
      const Result r = s.Run(p.path, {"in", "kept"}, {"GABBLOR_SEED=5", "GABBLOR_MEMORY=1M", tmp, "GABBLOR_MODEL=m"});
      ASSERT_EQ(0, r.status) << p.name << r.err;
      EXPECT_EQ("", r.err) << p.name;
      const Result again = s.Run(p.path, {"in", "plain"}, {"GABBLOR_SEED=5"});
      EXPECT_TRUE(Slurp(s.dir() / "plain") == Slurp(s.dir() / "kept")) << p.name << " run " << run;
    }
    EXPECT_TRUE(fs::is_empty(s.dir() / "tmp")) << p.name;
    // Ended by a signal while it spills, a run leaves no file behind: the
    // scratch folder empty, the output and the kept model as they were.
    for (const int sig : {SIGTERM, SIGKILL}) {
      const auto before = FolderFiles(s.dir());
      EXPECT_EQ(128 + sig, KilledWhileSpilling(s, p.path, {"kept"}, {"GABBLOR_MEMORY=1M", tmp, "GABBLOR_MODEL=m"},
                                               corpus, sig))
          << p.name << " " << strsignal(sig);
      EXPECT_TRUE(fs::is_empty(s.dir() / "tmp")) << p.name << " " << strsignal(sig);
      EXPECT_TRUE(before == FolderFiles(s.dir())) << p.name << " " << strsignal(sig);
    }
    const Result tight = s.Run(p.path, {"in", "none"}, {"GABBLOR_MEMORY=1000", tmp});
    EXPECT_EQ(1, tight.status) << p.name;
    EXPECT_EQ(std::string(p.name) + ": the corpus's words alone take ", tight.err.substr(0, std::strlen(p.name) + 32))
        << tight.err;
    EXPECT_EQ(1, std::count(tight.err.begin(), tight.err.end(), '\n')) << tight.err;
    EXPECT_FALSE(fs::exists(s.dir() / "none")) << p.name;
    EXPECT_TRUE(fs::is_empty(s.dir() / "tmp")) << p.name;
  }
}

TEST(Cli, MemoryBudgetFromTheEnvironment) {
  // A budget the build fits in gives the text of no budget; a bad one is
  // one line before anything is read (the input is missing) and no file.
  const std::string corpus = ManyPaths();
  const char* const kBad[] = {"", "x", "0", "-1", "+1", " 1", "1 ", "1.5G", "1KB", "1P", "16777216T",
                              "18446744073709551616"};
  for (const Program& p : kPrograms) {
    Scratch s;
    s.Put("in", corpus);
    const Result plain = s.Run(p.path, {"in", "plain"}, {"GABBLOR_SEED=5", "GABBLOR_MEMORY"});
    ASSERT_EQ(0, plain.status) << p.name << plain.err;
    for (const char* size : {"1G", "64m", "18446744073709551615"}) {
      const Result r = s.Run(p.path, {"in", "out"}, {"GABBLOR_SEED=5", std::string("GABBLOR_MEMORY=") + size});
      ASSERT_EQ(0, r.status) << p.name << " " << size << r.err;
      EXPECT_EQ("", r.err) << p.name << " " << size;
      EXPECT_TRUE(Slurp(s.dir() / "plain") == Slurp(s.dir() / "out")) << p.name << " " << size << ": the same text";
    }
    // A small corpus builds without the limits read.
    const Result small = s.Run(p.path, {"in", "out"}, {"GABBLOR_MEMORY", "GABBLOR_STAGES=1"});
    ASSERT_EQ(0, small.status) << p.name << small.err;
    EXPECT_EQ(0u, small.err.find(std::string(p.name) + ": budget none: a small corpus\n")) << small.err;
    for (const char* bad : kBad) {
      const Result r = s.Run(p.path, {"missing", "bad"}, {std::string("GABBLOR_MEMORY=") + bad});
      EXPECT_EQ(1, r.status) << p.name << " \"" << bad << "\"";
      EXPECT_EQ("", r.out) << p.name << " \"" << bad << "\"";
      EXPECT_EQ(std::string(p.name) +
                    ": GABBLOR_MEMORY must be a size from 1 byte to 2^64 - 1: a whole number of bytes, or of K, M, G "
                    "or T (powers of 1024), not \"" + bad + "\"\n",
                r.err);
      EXPECT_FALSE(fs::exists(s.dir() / "bad")) << p.name << " \"" << bad << "\"";
    }
  }
}

TEST(Cli, AWritePastTheFileSizeLimitIsReported) {
  // Under `ulimit -f 1` (512 bytes) a longer text fails with EFBIG, which
  // the run reports as any failed write, rather than being killed by
  // SIGXFSZ; the file holds the text's first part.
  std::string chain;
  for (int i = 0; i < 300; ++i) chain += Numbered("w", i) + " ";
  for (const Program& p : kPrograms) {
    Scratch s;
    s.Put("in", chain);
    const Result whole = s.Run(p.path, {"in", "whole"}, {"GABBLOR_SEED=1"});
    ASSERT_EQ(0, whole.status) << p.name << whole.err;
    const std::string text = Slurp(s.dir() / "whole");
    ASSERT_GT(text.size(), 512u) << p.name;
    const Result r = s.Run("/bin/sh", {"-c", "ulimit -f 1 && exec \"$0\" in out", p.path}, {"GABBLOR_SEED=1"});
    EXPECT_EQ(1, r.status) << p.name;
    EXPECT_EQ("out: File too large\n", r.err) << p.name;
    EXPECT_EQ(kBanner, r.out) << p.name;
    EXPECT_TRUE(Slurp(s.dir() / "out") == text.substr(0, 512)) << p.name;
  }
}

TEST(Cli, StageReportFromTheEnvironment) {
  // The budget's line, every stage's line once, in order, then the
  // model's; the text is the one the same seed gives without the report,
  // and an empty value is off.
  const std::string corpus = ManyPaths();
  const char* const kStages[] = {"read", "intern", "deal", "count", "write"};
  for (const Program& p : kPrograms) {
    Scratch s;
    s.Put("in", corpus);
    const Result plain = s.Run(p.path, {"in", "plain"}, {"GABBLOR_SEED=99", "GABBLOR_STAGES="});
    ASSERT_EQ(0, plain.status) << p.name << plain.err;
    EXPECT_EQ("", plain.err) << p.name << ": an empty GABBLOR_STAGES is off";
    const Result r = s.Run(p.path, {"in", "staged"}, {"GABBLOR_SEED=99", "GABBLOR_STAGES=1", "GABBLOR_MEMORY=1G"});
    ASSERT_EQ(0, r.status) << p.name << r.err;
    EXPECT_EQ(plain.out, r.out) << p.name;
    EXPECT_TRUE(Slurp(s.dir() / "plain") == Slurp(s.dir() / "staged")) << p.name << ": the same text";
    std::istringstream lines(r.err);
    std::string line;
    const std::string prefix = std::string(p.name) + ": ";
    ASSERT_TRUE(std::getline(lines, line)) << p.name << ": no budget line in\n" << r.err;
    EXPECT_EQ(prefix + "budget 1073741824 bytes (1.0 GiB), from GABBLOR_MEMORY", line);
    for (const char* stage : kStages) {
      ASSERT_TRUE(std::getline(lines, line)) << p.name << ": no line for " << stage << " in\n" << r.err;
      const std::string head = prefix + "stage " + stage + " ";
      ASSERT_EQ(head, line.substr(0, head.size())) << p.name << " in\n" << r.err;
      double seconds = -1;
      long resident = -1, anonymous = -1;
      char unit[4] = "", tail[4] = "";
      const int got = std::sscanf(line.c_str() + head.size(), "%lf s, resident %ld M%1[B], anonymous %ld %3s",
                                  &seconds, &resident, unit, &anonymous, tail);
      EXPECT_GE(seconds, 0) << line;
      // The system's resident counts are kept per thread and summed late:
      // the figure may pass the run's peak a little, never by a factor.
      // The anonymous part is within it.
      EXPECT_TRUE(got == 1 || (got >= 3 && resident > 0 && resident <= r.peak_kb * 1024 * 3 / 2 / 1000000 + 4))
          << line << "; peak " << r.peak_kb << " kB";
      EXPECT_TRUE(got != 5 || (std::string(tail) == "MB" && anonymous <= resident + 1)) << line;
    }
    ASSERT_TRUE(std::getline(lines, line)) << p.name << ": no model line in\n" << r.err;
    unsigned long long bytes = 0;
    char tail[8] = "";
    ASSERT_EQ(2, std::sscanf(line.c_str(), (prefix + "model %llu %7s").c_str(), &bytes, tail)) << line;
    EXPECT_EQ("bytes", std::string(tail)) << line;
    // The model lies in the resident memory, and holds at least a Word of
    // 16 bytes for each of the corpus's 5,000 words.
    EXPECT_GT(bytes, 5000u * 16) << line;
    EXPECT_LT(bytes, static_cast<unsigned long long>(r.peak_kb) * 1024) << line;
    EXPECT_FALSE(std::getline(lines, line)) << p.name << ": a line more: " << line;
  }
}

namespace {

// Runs program in the scratch folder with descriptor 0 on `in` and 1 on
// `out` (-1: closed), the error stream kept, SIGPIPE ignored when asked.
Result RunOnStreams(const Scratch& s, const char* program, const std::vector<std::string>& args, int in, int out,
                    bool ignore_sigpipe = false, off_t in_at = 0) {
  const fs::path err = s.dir() / ".stderr";
  const pid_t pid = fork();
  if (pid == 0) {
    if (chdir(s.dir().c_str()) != 0) _exit(126);
    const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(e, 2);
    if (in >= 0) {
      dup2(in, 0);
      if (in_at > 0) lseek(0, in_at, SEEK_SET);
    } else {
      close(0);
    }
    if (out >= 0)
      dup2(out, 1);
    else
      close(1);
    if (ignore_sigpipe) signal(SIGPIPE, SIG_IGN);
    std::vector<char*> argv{const_cast<char*>(program)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(program, argv.data());
    _exit(127);
  }
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  Result r;
  r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  r.err = Slurp(err);
  fs::remove(err);
  return r;
}

int OpenIn(const Scratch& s, const char* name, int flags = O_RDONLY) {
  return open((s.dir() / name).c_str(), flags | O_CLOEXEC | O_CREAT, 0644);
}

}  // namespace

// GABBLOR_MODEL: a model kept in a file. A run that builds and writes it,
// and every run that draws from it, shows exactly what a run without it
// shows; a damaged model is built again with one line, a file that is no
// model is refused untouched.
namespace {

struct Seen {
  Result r;
  std::optional<std::string> out_file;
};

Seen RunSeen(const Scratch& s, const Program& p, const std::vector<std::string>& args,
             const std::vector<std::string>& env) {
  fs::remove(s.dir() / "out");
  Seen seen{s.Run(p.path, args, env), FileIn(s.dir() / "out")};
  return seen;
}

void ExpectSameRun(const Seen& want, const Seen& got, const std::string& what) {
  EXPECT_EQ(want.r.status, got.r.status) << what;
  EXPECT_EQ(want.r.out, got.r.out) << what;
  EXPECT_EQ(want.r.err, got.r.err) << what;
  EXPECT_EQ(want.out_file, got.out_file) << what;
}

// Whether the run with GABBLOR_MODEL=m drew from the file: the stage
// report's model line gives the file's size for a mapped model.
bool DrawsFromTheFile(const Scratch& s, const Program& p, const std::vector<std::string>& args) {
  const Result r = s.Run(p.path, args, {"GABBLOR_SEED=1", "GABBLOR_MODEL=m", "GABBLOR_STAGES=1"});
  const std::string line = std::string(p.name) + ": model " + std::to_string(fs::file_size(s.dir() / "m")) + " bytes\n";
  return r.err.size() >= line.size() && r.err.compare(r.err.size() - line.size(), line.size(), line) == 0;
}

void PutCorpus(const Scratch& s) {
  s.Put("a", "one two\none three two one four\n two three one two four ");
  s.Put("nul", std::string("two\0 one one three ", 20));
  s.Put("list", "a\nmissing\nnul\nfolder\n");
  fs::create_directories(s.dir() / "folder");
}

// A file given to the standard output takes the text where it stands:
// appended, not cut.
void ExpectAppendedToAFileGiven(const Program& p, const Scratch& s, const std::string& abc) {
  s.Put("log", "old\n");
  const int log = OpenIn(s, "log", O_WRONLY | O_APPEND);
  EXPECT_EQ(0, RunOnStreams(s, p.path, {"in", "-"}, -1, log).status) << p.name;
  close(log);
  EXPECT_EQ("old\n" + abc, Slurp(s.dir() / "log")) << p.name;
}

// A name in a list is a file's name, "-" too.
void ExpectADashListedIsAFile(const Program& p, const Scratch& s, const std::string& abc) {
  s.Put("dashlist", "-\n");
  s.Put("-", "a b c ");
  const int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
  const int out = OpenIn(s, "listed", O_WRONLY);
  const Result listed = RunOnStreams(s, p.path, {"dashlist", "-", "-l"}, null, out);
  close(null);
  close(out);
  EXPECT_EQ(0, listed.status) << p.name << listed.err;
  EXPECT_EQ(abc, Slurp(s.dir() / "listed")) << p.name;
}

}  // namespace

TEST(Cli, StandardInputAndOutput) {
  // "-" as the output: the standard output holds the text alone, every
  // message goes to the error stream. "-" as the input (or the list) reads
  // the standard input, a file from where it stands or a pipe.
  for (const Program& p : kPrograms) {
    Scratch s;
    s.Put("in", "a b c ");
    s.Put("list", "in\n");
    s.Put("skip", "zz a b c ");
    const std::string abc = p.abc_text;
    const struct {
      std::vector<std::string> args;
      const char* input;  // the standard input: a file, or nullptr for /dev/null
      bool pipe;          // the input's bytes through a pipe
      off_t at;           // where the input stands
      std::string out, err;
      int status;
    } cases[] = {
        {{"in", "-"}, nullptr, false, 0, abc, kBanner, 0},
        {{"in", "-", "-x", "-n", "0"}, nullptr, false, 0, abc, "Unrecognized option -x\n" + std::string(kBanner), 0},
        {{"in", "-", "-n", "1"},
         nullptr,
         false,
         0,
         "",
         "No text can have 1 lines: no word of the input holds a line feed\n" + std::string(kBanner),
         1},
        {{"in", "-", "5"}, nullptr, false, 0, "", "Unrecognized option prefix 5\n", 1},
        {{"-", "-"}, "in", false, 0, abc, kBanner, 0},
        {{"-", "-"}, "in", true, 0, abc, kBanner, 0},
        {{"-", "-"}, "skip", false, 3, abc, kBanner, 0},
        {{"-", "-", "-l"}, "list", false, 0, abc, kBanner, 0},
        {{"-", "-", "-l"}, "list", true, 0, abc, kBanner, 0},
        {{"-", "-"}, nullptr, false, 0, "", "error\n" + std::string(p.empty) + kBanner, 1},
    };
    for (const auto& c : cases) {
      std::string where = p.name;
      for (const std::string& a : c.args) where += " " + a;
      int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
      if (c.input != nullptr && !c.pipe) {
        close(in);
        in = OpenIn(s, c.input);
      }
      std::thread feeder;
      if (c.pipe) {
        int fds[2];
        ASSERT_EQ(0, pipe2(fds, O_CLOEXEC));
        close(in);
        in = fds[0];
        feeder = std::thread([fd = fds[1], bytes = Slurp(s.dir() / c.input)] {
          if (write(fd, bytes.data(), bytes.size()) < 0) std::perror("feeding the pipe");
          close(fd);
        });
      }
      fs::remove(s.dir() / "stdout");
      const int out = OpenIn(s, "stdout", O_WRONLY);
      const Result r = RunOnStreams(s, p.path, c.args, in, out, false, c.at);
      if (feeder.joinable()) feeder.join();
      close(in);
      close(out);
      EXPECT_EQ(c.status, r.status) << where;
      EXPECT_EQ(c.out, Slurp(s.dir() / "stdout")) << where;
      EXPECT_EQ(c.err, r.err) << where;
    }
    ExpectAppendedToAFileGiven(p, s, abc);
    ExpectADashListedIsAFile(p, s, abc);
  }
}

TEST(Cli, StandardStreamsThatFail) {
  // A text that cannot go to the standard output is reported, status 1; a
  // standard input that cannot be read gives no text. A reader gone from
  // the pipe ends the run by SIGPIPE, silent as any filter, or, with the
  // signal ignored, is reported as a failed write.
  for (const Program& p : kPrograms) {
    Scratch s;
    s.Put("in", "a b c ");
    const int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
    Result r = RunOnStreams(s, p.path, {"in", "-"}, -1, full);
    close(full);
    EXPECT_EQ(1, r.status) << p.name;
    EXPECT_EQ("-: No space left on device\n" + std::string(kBanner), r.err) << p.name;

    r = RunOnStreams(s, p.path, {"in", "-"}, -1, -1);
    EXPECT_EQ(1, r.status) << p.name;
    EXPECT_EQ("-: Bad file descriptor\n", r.err) << p.name << ": a closed standard output";

    const int out = OpenIn(s, "out", O_WRONLY);
    r = RunOnStreams(s, p.path, {"-", "-"}, -1, out);
    EXPECT_EQ(1, r.status) << p.name;
    EXPECT_EQ("-: Bad file descriptor\n" + Unread(p), r.err) << p.name << ": a closed standard input";
    r = RunOnStreams(s, p.path, {"-", "-", "-l"}, -1, out);
    close(out);
    EXPECT_EQ(1, r.status) << p.name;
    EXPECT_EQ("-: Bad file descriptor\n", r.err) << p.name << ": a closed standard input as the list";
    EXPECT_EQ("", Slurp(s.dir() / "out")) << p.name;

    for (const bool ignored : {false, true}) {
      int fds[2];
      ASSERT_EQ(0, pipe2(fds, O_CLOEXEC));
      close(fds[0]);  // no reader
      r = RunOnStreams(s, p.path, {"in", "-"}, -1, fds[1], ignored);
      close(fds[1]);
      if (!ignored) {
        EXPECT_EQ(128 + SIGPIPE, r.status) << p.name;
        EXPECT_EQ("", r.err) << p.name;
      } else {
        EXPECT_EQ(1, r.status) << p.name;
        EXPECT_EQ("-: Broken pipe\n" + std::string(kBanner), r.err) << p.name;
      }
    }
  }
}

TEST(Cli, StandardStreamsThatAreInputsAreRefused) {
  // The standard output is the input file, or the standard input is the
  // output file, or both are one file: nothing is written, no file changes.
  for (const Program& p : kPrograms) {
    Scratch s;
    s.Put("k.txt", "a b c ");
    const struct {
      std::vector<std::string> args;
      bool in_is_k, out_is_k;
      const char *output, *input;
    } cases[] = {
        {{"k.txt", "-"}, false, true, "-", "k.txt"},
        {{"-", "k.txt"}, true, false, "k.txt", "-"},
        {{"-", "-"}, true, true, "-", "-"},
    };
    for (const auto& c : cases) {
      std::string where = p.name;
      for (const std::string& a : c.args) where += " " + a;
      const int in = c.in_is_k ? OpenIn(s, "k.txt") : open("/dev/null", O_RDONLY | O_CLOEXEC);
      const int out = c.out_is_k ? OpenIn(s, "k.txt", O_WRONLY | O_APPEND) : OpenIn(s, "other", O_WRONLY);
      const Result r = RunOnStreams(s, p.path, c.args, in, out);
      close(in);
      close(out);
      EXPECT_EQ(1, r.status) << where;
      EXPECT_EQ(std::string(p.name) + ": the output file \"" + c.output + "\" is the input file \"" + c.input +
                    "\": nothing is written\n",
                r.err)
          << where;
      EXPECT_EQ("a b c ", Slurp(s.dir() / "k.txt")) << where;
    }
  }
}

TEST(Model, KeptModelShowsWhatABuildShows) {
  const std::vector<std::vector<std::string>> commands = {
      {"a", "out"}, {"list", "out", "-l"}, {"a", "out", "-n", "2"}, {"list", "out", "-l", "-n", "40000"},
      {"missing", "out"}};
  for (const Program& p : kPrograms) {
    Scratch s;
    PutCorpus(s);
    for (const auto& args : commands) {
      fs::remove(s.dir() / "m");
      for (const char* seed : {"GABBLOR_SEED=1", "GABBLOR_SEED=2", "GABBLOR_SEED=777"}) {
        const std::string what = std::string(p.name) + " " + args[0] + " " + std::to_string(args.size()) + " " + seed;
        const Seen want = RunSeen(s, p, args, {seed, "GABBLOR_MODEL"});
        ExpectSameRun(want, RunSeen(s, p, args, {seed, "GABBLOR_MODEL=m"}), what + ", first run");
        ASSERT_TRUE(fs::exists(s.dir() / "m")) << what;
        ExpectSameRun(want, RunSeen(s, p, args, {seed, "GABBLOR_MODEL=m", "GABBLOR_THREADS=3"}), what + ", drawn");
      }
      EXPECT_TRUE(DrawsFromTheFile(s, p, args)) << p.name << " " << args[0];
    }
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(s.dir())) left.push_back(e.path().filename());
    std::sort(left.begin(), left.end());
    EXPECT_EQ((std::vector<std::string>{"a", "folder", "list", "m", "nul", "out"}), left) << "no temporary file left";
  }
}

TEST(Model, ChangedInputsAreNoticedSilently) {
  const struct {
    const char* name;
    std::vector<std::string> args;
    void (*change)(const Scratch&);
  } cases[] = {
      {"same size, other bytes", {"a", "out"}, [](const Scratch& s) { s.Put("a", "two one\ntwo three one one four\n one three one two four "); }},
      {"longer", {"a", "out"}, [](const Scratch& s) { s.Put("a", "one two one two three "); }},
      {"gone", {"a", "out"}, [](const Scratch& s) { fs::remove(s.dir() / "a"); }},
      {"a listed file appears", {"list", "out", "-l"}, [](const Scratch& s) { s.Put("missing", "four three two one "); }},
      {"a listed file changes", {"list", "out", "-l"}, [](const Scratch& s) { s.Put("nul", "one one one two "); }},
      {"the list changes", {"list", "out", "-l"}, [](const Scratch& s) { s.Put("list", "nul a\n"); }},
      {"the list names another", {"list", "out", "-l"}, [](const Scratch& s) {
         s.Put("b", "three ");
         fs::rename(s.dir() / "b", s.dir() / "a");
       }},
  };
  for (const Program& p : kPrograms)
    for (const auto& c : cases) {
      Scratch s;
      PutCorpus(s);
      const std::string what = std::string(p.name) + ": " + c.name;
      RunSeen(s, p, c.args, {"GABBLOR_SEED=4", "GABBLOR_MODEL=m"});
      c.change(s);
      const Seen want = RunSeen(s, p, c.args, {"GABBLOR_SEED=4", "GABBLOR_MODEL"});
      ExpectSameRun(want, RunSeen(s, p, c.args, {"GABBLOR_SEED=4", "GABBLOR_MODEL=m"}), what + ", rebuilt");
      ExpectSameRun(want, RunSeen(s, p, c.args, {"GABBLOR_SEED=4", "GABBLOR_MODEL=m"}), what + ", drawn");
      if (want.r.status == 0) {
        EXPECT_TRUE(DrawsFromTheFile(s, p, c.args)) << what;
      }
    }
}

TEST(Model, DamagedModelIsBuiltAgainWithOneLine) {
  const struct {
    const char* name;
    std::string (*damage)(std::string);
    const char* why;
  } cases[] = {
      {"empty", [](std::string) { return std::string(); }, "cut short"},
      {"half its magic", [](std::string m) { return m.substr(0, 4); }, "cut short"},
      {"cut in its header", [](std::string m) { return m.substr(0, 100); }, "cut short"},
      {"cut short", [](std::string m) { return m.substr(0, m.size() - 1); }, "cut short"},
      {"longer", [](std::string m) { return m + "x"; }, "corrupt (its size)"},
      {"a flipped table byte", [](std::string m) { m[140] ^= 1; return m; }, "corrupt (its header's checksum)"},
      {"a flipped section byte", [](std::string m) { m[m.size() - 30] ^= 0x40; return m; },
       "corrupt (a section's checksum)"},
      {"another format version", [](std::string m) { m[12] = 9; return m; }, "format version 9"},
      {"another program", [](std::string m) { m[23] ^= 3; return m; }, nullptr},
      {"another version", [](std::string m) { m[32] = '0'; m[33] = '.'; return m; }, nullptr},
  };
  for (const Program& p : kPrograms)
    for (const auto& c : cases) {
      Scratch s;
      PutCorpus(s);
      const std::vector<std::string> args = {"list", "out", "-l"};
      const std::string what = std::string(p.name) + ": " + c.name;
      const Seen want = RunSeen(s, p, args, {"GABBLOR_SEED=3", "GABBLOR_MODEL"});
      RunSeen(s, p, args, {"GABBLOR_SEED=3", "GABBLOR_MODEL=m"});
      const std::string good = Slurp(s.dir() / "m");
      s.Put("m", c.damage(good));
      const Seen got = RunSeen(s, p, args, {"GABBLOR_SEED=3", "GABBLOR_MODEL=m"});
      std::string why = c.why ? c.why : "";
      if (c.why == nullptr) {  // the name or version as the damaged header holds it
        const std::string line = got.r.err.substr(0, got.r.err.find('\n'));
        EXPECT_NE(std::string::npos, line.find(": made by ")) << what << ": " << line;
        why = line.substr(std::string(p.name).size() + 5, line.rfind(": the model") - std::string(p.name).size() - 5);
      }
      Seen expect = want;
      expect.r.err = std::string(p.name) + ": m: " + why + ": the model is built again\n" + want.r.err;
      ExpectSameRun(expect, got, what);
      EXPECT_TRUE(DrawsFromTheFile(s, p, args)) << what;
    }
}

TEST(Model, WhatIsNoModelIsRefused) {
  for (const Program& p : kPrograms) {
    Scratch s;
    PutCorpus(s);
    const std::string name = p.name;
    const struct {
      std::vector<std::string> args;
      const char* model;
      std::string err;
    } cases[] = {
        {{"a", "out"}, "m", name + ": m: not a model file: left as it is\n"},
        {{"a", "out"}, "folder", name + ": folder: not a model file: left as it is\n"},
        {{"a", "out"}, "fifo", name + ": fifo: not a model file: left as it is\n"},
        {{"a", "out"}, "out", name + ": the model file \"out\" is the output file \"out\": nothing is written\n"},
        {{"a", "out"}, "./out", name + ": the model file \"./out\" is the output file \"out\": nothing is written\n"},
        {{"a", "out"}, "a", name + ": the model file \"a\" is the input file \"a\": nothing is written\n"},
        {{"list", "out", "-l"}, "list", name + ": the model file \"list\" is the list file \"list\": nothing is written\n"},
        {{"list", "out", "-l"}, "nul", name + ": nul: not a model file: left as it is\n"},
    };
    mkfifo((s.dir() / "fifo").c_str(), 0644);
    for (const auto& c : cases) {
      s.Put("m", "GABBLOX not a model of ours");
      const std::string nul = Slurp(s.dir() / "nul");
      const Seen got = RunSeen(s, p, c.args, {"GABBLOR_SEED=3", std::string("GABBLOR_MODEL=") + c.model});
      EXPECT_EQ(1, got.r.status) << c.model;
      EXPECT_EQ("", got.r.out) << c.model;
      EXPECT_EQ(c.err, got.r.err) << c.model;
      EXPECT_FALSE(got.out_file) << c.model;
      EXPECT_EQ("GABBLOX not a model of ours", Slurp(s.dir() / "m"));
      EXPECT_EQ(nul, Slurp(s.dir() / "nul"));
    }
    // A model of ours named in the list: found once the list is read.
    s.Run(p.path, {"a", "out"}, {"GABBLOR_MODEL=kept"});
    const std::string kept = Slurp(s.dir() / "kept");
    s.Put("list2", "a kept");
    const Seen got = RunSeen(s, p, {"list2", "out", "-l"}, {"GABBLOR_MODEL=kept"});
    EXPECT_EQ(1, got.r.status);
    EXPECT_EQ("kept: warning: NUL bytes ignored\n" + name +
                  ": the model file \"kept\" is the input file \"kept\": nothing is written\n",
              got.r.err);
    EXPECT_FALSE(got.out_file);
    EXPECT_TRUE(kept == Slurp(s.dir() / "kept"));
  }
}

TEST(Model, ModelThatCannotBeWrittenLeavesTheTextAlone) {
  for (const Program& p : kPrograms) {
    Scratch s;
    PutCorpus(s);
    const Seen want = RunSeen(s, p, {"list", "out", "-l"}, {"GABBLOR_SEED=5", "GABBLOR_MODEL"});
    Seen expect = want;
    expect.r.err += std::string(p.name) + ": nowhere/m: the model is not kept: No such file or directory\n";
    ExpectSameRun(expect, RunSeen(s, p, {"list", "out", "-l"}, {"GABBLOR_SEED=5", "GABBLOR_MODEL=nowhere/m"}),
                  p.name);
  }
}
