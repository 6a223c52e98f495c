// The benchmark: builds corpora of 1, 10 and 100 MB with corpus_gen (a
// million-word vocabulary, fixed seed), then runs, side by side and several
// times each, `LC_ALL=C wc -w`, gabblor1 and gabblor2 on every corpus, and
// prints the medians: wall time, peak resident memory, the ratio to wc -w,
// peak memory per corpus byte and nanoseconds per token. Last, how many texts
// per second regeneration for a line minimum reaches on the largest corpus.
//
//   corpus_bench BINDIR OUTDIR [RUNS [SIZE_MB ...]]
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

struct Measure {
  double seconds;
  double peak_mb;
  int status;
};

double Now() {
  timeval tv{};
  gettimeofday(&tv, nullptr);
  return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) * 1e-6;
}

// Runs argv with its output thrown away; wall time and the child's peak RSS.
Measure Run(const std::vector<std::string>& args, bool c_locale = false) {
  const double start = Now();
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    if (c_locale) setenv("LC_ALL", "C", 1);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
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
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// Tokens as the programs count them: runs of non-SPACE bytes a SPACE ends.
std::size_t CountTokens(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> buf(1 << 20);
  std::size_t tokens = 0;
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
// folder, and writes the list of them; returns the list's path.
std::string SplitCorpus(const std::string& corpus, const std::string& folder, std::size_t part_bytes) {
  const std::string list_path = folder + ".list";
  if (access(list_path.c_str(), R_OK) == 0) return list_path;
  mkdir(folder.c_str(), 0755);
  std::ifstream in(corpus, std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::ofstream list(list_path);
  std::size_t start = 0;
  for (int n = 0; start < all.size(); ++n) {
    std::size_t stop = std::min(all.size(), start + part_bytes);
    const std::size_t space = all.find(' ', stop);
    stop = space == std::string::npos ? all.size() : space + 1;
    const std::string name = folder + "/" + std::to_string(n) + ".txt";
    std::ofstream(name, std::ios::binary).write(all.data() + start, static_cast<std::streamsize>(stop - start));
    list << name << "\n";
    start = stop;
  }
  return list_path;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: corpus_bench BINDIR OUTDIR [RUNS [SIZE_MB ...]]\n");
    return 2;
  }
  const std::string bin = argv[1], dir = argv[2];
  const int runs = argc > 3 ? std::atoi(argv[3]) : 5;
  std::vector<int> sizes;
  for (int i = 4; i < argc; ++i) sizes.push_back(std::atoi(argv[i]));
  if (sizes.empty()) sizes = {1, 10, 100};
  const char* programs[] = {"gabblor1", "gabblor2"};

  std::printf("| program | corpus | wall s | peak MB | wc -w s | x wc -w | peak B / corpus B | ns / token |\n");
  std::printf("|---|---|---|---|---|---|---|---|\n");
  std::vector<double> per_token[2];
  for (int mb : sizes) {
    const std::string corpus = dir + "/corpus_" + std::to_string(mb) + "MB.txt";
    if (access(corpus.c_str(), R_OK) != 0) {
      const Measure m = Run({bin + "/corpus_gen", std::to_string(mb * 1000000), corpus, "1000000", "1"});
      if (m.status != 0) {
        std::fprintf(stderr, "corpus_gen failed for %s\n", corpus.c_str());
        return 1;
      }
    }
    const double tokens = static_cast<double>(CountTokens(corpus));
    std::vector<double> wc, wall[2], peak[2];
    for (int r = 0; r < runs; ++r) {  // interleaved, so all three see the same machine
      wc.push_back(Run({"wc", "-w", corpus}, true).seconds);
      for (int p = 0; p < 2; ++p) {
        const Measure m = Run({bin + "/" + programs[p], corpus, dir + "/text_" + programs[p] + ".txt"});
        if (m.status != 0) {
          std::fprintf(stderr, "%s failed on %s\n", programs[p], corpus.c_str());
          return 1;
        }
        wall[p].push_back(m.seconds);
        peak[p].push_back(m.peak_mb);
      }
    }
    const double wc_s = Median(wc);
    for (int p = 0; p < 2; ++p) {
      const double w = Median(wall[p]), mem = Median(peak[p]);
      const double ns = w * 1e9 / tokens;
      per_token[p].push_back(ns);
      std::printf("| %s | %d MB | %.3f | %.0f | %.3f | %.2f | %.2f | %.0f |\n", programs[p], mb, w, mem,
                  wc_s, w / wc_s, mem * 1048576.0 / (mb * 1e6), ns);
    }
    std::fflush(stdout);
  }
  if (sizes.size() > 1) {
    std::printf("\n");
    for (int p = 0; p < 2; ++p)
      std::printf("%s: ns / token at %d MB is %.2f x that at %d MB\n", programs[p], sizes.back(),
                  per_token[p].back() / per_token[p].front(), sizes.front());
  }

  // Regeneration: a minimum no text reaches, so every run makes the bound's
  // worth of texts; the time beyond a plain run, per text. Once on the corpus
  // as one file, whose texts run to the capacity, once on the same bytes cut
  // into 5 kB files listed with -l, whose texts end early and often.
  const int big = sizes.back();
  const std::string whole = dir + "/corpus_" + std::to_string(big) + "MB.txt";
  const std::string list = SplitCorpus(whole, dir + "/parts_" + std::to_string(big) + "MB", 5000);
  std::printf("\n| program | corpus | mean text bytes | extra s for 10000 texts | texts / s |\n");
  std::printf("|---|---|---|---|---|\n");
  for (const bool listed : {false, true}) {
    for (int p = 0; p < 2; ++p) {
      const std::string in = listed ? list : whole;
      const std::string out = dir + "/text.txt";
      std::vector<std::string> plain{bin + "/" + programs[p], in, out}, regen = plain;
      regen.insert(regen.end(), {"-n", "30000"});
      if (listed) {
        plain.push_back("-l");
        regen.push_back("-l");
      }
      std::vector<double> a, b;
      double bytes = 0;
      for (int r = 0; r < std::max(1, runs / 2); ++r) {
        a.push_back(Run(plain).seconds);
        std::ifstream text(out, std::ios::binary | std::ios::ate);
        bytes += static_cast<double>(text.tellg());
        b.push_back(Run(regen).seconds);
      }
      const double extra = std::max(1e-9, Median(b) - Median(a));
      std::printf("| %s | %d MB%s | %.0f | %.3f | %.0f |\n", programs[p], big,
                  listed ? " in 5 kB files" : "", bytes / static_cast<double>(a.size()), extra,
                  10000 / extra);
      std::fflush(stdout);
    }
  }
  return 0;
}
