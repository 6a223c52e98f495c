// A deliberately plain model of both chains for checking the programs'
// texts: maps from texts to vectors of (successor, count) in order of first
// occurrence, token splitting by hand, draws by a linear walk. Nothing of
// the programs' word table, buckets or laid-out lists is used.
#pragma once

#include <cstdlib>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace ref {

using Text = std::optional<std::string>;  // nullopt: the end word
using List = std::vector<std::pair<Text, long>>;

inline std::vector<std::string> Split(const std::string& body) {
  std::vector<std::string> tokens;
  std::string run;
  for (char c : body) {
    if (c != ' ') {
      run += c;
    } else if (!run.empty()) {
      tokens.push_back(run);
      run.clear();
    }
  }
  return tokens;  // a run the end cut off is dropped
}

inline void Count(List& list, const Text& next) {
  for (auto& [text, count] : list)
    if (text == next) {
      ++count;
      return;
    }
  list.emplace_back(next, 1);
}

inline Text Draw(const List& list) {
  long total = 0;
  for (const auto& entry : list) total += entry.second;
  long r = std::rand() % total;
  for (const auto& [text, count] : list) {
    r -= count;
    if (r < 0) return text;
  }
  return std::string("<walk fell off>");
}

struct Chain1 {
  std::map<std::string, List> next;
  void Add(const std::string& body) {
    std::string previous = "\t";
    for (const std::string& t : Split(body)) {
      Count(next[previous], t);
      previous = t;
    }
    Count(next[previous], std::nullopt);
  }
  // The text after srand(seed), or nullopt when no body was added.
  std::optional<std::string> Generate(std::size_t max_text) const {
    if (next.empty()) return std::nullopt;
    std::string text;
    Text w = std::string("\t");
    while (w) {
      if (text.size() + 1 + w->size() > max_text - 1) break;
      text += " " + *w;
      w = Draw(next.at(*w));
    }
    return text;
  }
};

struct Chain2 {
  List start;
  std::map<std::pair<std::string, std::string>, List> next;
  void Add(const std::string& file) {  // the file's bytes, without the "\t " lead
    std::vector<std::string> t = Split(file);
    if (t.empty()) return;
    Count(start, t[0]);
    std::string a = "\t", b = t[0];
    for (std::size_t i = 1; i <= t.size(); ++i) {
      const Text c = i < t.size() ? Text(t[i]) : std::nullopt;
      Count(next[{a, b}], c);
      if (!c) break;
      a = b;
      b = *c;
    }
  }
  std::optional<std::string> Generate(std::size_t max_text) const {
    if (start.empty()) return std::nullopt;
    std::string text;
    std::string a = "\t";
    Text b = Draw(start);
    while (b) {
      if (text.size() + 1 + b->size() > max_text - 1) break;
      text += " " + *b;
      const Text c = Draw(next.at({a, *b}));
      a = *b;
      b = c;
    }
    return text;
  }
};

// A small random corpus: few distinct words, some with line feeds or TABs,
// runs of one or two SPACEs, sometimes a file without a final SPACE.
inline std::vector<std::string> RandomFiles(unsigned seed) {
  std::mt19937 gen(seed);
  static const char* const kWords[] = {"a", "b", "c", "the\nend", "\t", "Cat,", "dog.", "x\ty"};
  const int vocabulary = 2 + static_cast<int>(gen() % 7);
  std::vector<std::string> files(1 + gen() % 3);
  for (std::string& f : files) {
    const int n = static_cast<int>(gen() % 40);
    for (int i = 0; i < n; ++i) {
      f += kWords[gen() % vocabulary];
      f += gen() % 5 ? " " : "  ";
    }
    if (!f.empty() && gen() % 4 == 0) f.pop_back();
  }
  return files;
}

}  // namespace ref
