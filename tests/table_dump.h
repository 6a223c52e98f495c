// What the model tests share: a model built from file contents as the flow
// builds it, the model read back by texts (word ids depend on the thread
// count; nothing drawn from the model may), the plain reference model read
// back the same way, and a text drawn for a seed.
//
// The canonical dump is one line per list, sorted:
//   "ctx -> w:count w:count ..."
// where ctx is a word (a first-order list; in gabblor2 the start token's
// line is the openings' context) or "w1 w2" (a pair context), the entries
// in list order. TABs and
// line feeds are written \t and \n, the end word <end>. A line "<line feed>"
// says some word holds a line feed.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/hash.h"
#include "common/intern.h"
#include "common/model.h"
#include "common/read.h"
#include "common/succ.h"
#include "common/variant.h"
#include "second_order/pairs.h"
#include "tests/reference_chain.h"
#include "tests/test_corpus.h"

using CountList = std::vector<std::pair<std::string, std::uint32_t>>;

inline std::string Name(const Model& model, WordId id) {
  const std::string_view t = WordText(model.words, id);
  return t.data() ? std::string(t) : "<end>";
}

// Whether id names a word (ids handed out in blocks may name none).
inline bool IsWord(const Model& model, WordId id) {
  return model.words.words[id].stored != nullptr || id == model.words.end_word;
}

// The id of text's word, by a scan of every word; kNone when absent.
inline WordId IdOf(const Model& model, std::string_view text) {
  if (text.data() == nullptr) return model.words.end_word;
  for (WordId id = 0; id < model.words.words.size(); ++id)
    if (model.words.words[id].stored && WordText(model.words, id) == text) return id;
  return kNone;
}

// A list's entries with their own counts (the differences of the totals).
inline CountList CountsOf(const Model& model, const Successor* list, std::uint32_t n) {
  CountList out;
  std::uint32_t before = 0;
  for (std::uint32_t i = 0; i < n; ++i) {
    out.emplace_back(Name(model, list[i].word), list[i].total - before);
    before = list[i].total;
  }
  return out;
}

// The bucket that holds w1's contexts.
inline const ContextBucket& BucketOfWord(const Model& model, WordId w1) {
  return RunBucket(*model.pairs, w1);
}

// The third words of the context (w1, w2); empty when never recorded.
inline CountList ThirdsOfPair(const Model& model, WordId w1, WordId w2) {
  const NWord* nword = FindNWord(*model.pairs, w1, w2);
  if (nword == nullptr) return {};
  Successor one;
  std::uint32_t n = 0;
  const Successor* thirds = ThirdsOf(BucketOfWord(model, w1), *nword, one, n);
  return CountsOf(model, thirds, n);
}

// The words that followed text's word: its first-order list; for the start
// token of gabblor2, the bodies' openings. Empty when it has none.
inline CountList SuccessorsOf(const Model& model, std::string_view text) {
  const WordId id = IdOf(model, text);
  if (id == kNone) return {};
  if (model.pairs) return id == model.words.start_word ? ThirdsOfPair(model, model.words.end_word, id) : CountList{};
  const SuccList list = ListOf(model.succ, id);
  return CountsOf(model, list.entries, list.n);
}

// The corpus of files, one body each (an empty file adds none).
inline Corpus CorpusOf(const std::vector<std::string>& files) {
  Corpus corpus;
  for (const std::string& f : files) AddBody(corpus, f);
  return corpus;
}

// The model of files, built with plan by the variant linked into the test,
// as the flow does.
inline Model BuildOf(const std::vector<std::string>& files, const BuildPlan& plan) {
  Corpus corpus = CorpusOf(files);
  return BuildModel(corpus, plan);
}

// The same with the plan of a one-thread run.
inline Model BuildOf(const std::vector<std::string>& files) {
  std::size_t bytes = 0;
  for (const std::string& f : files) bytes += f.size();
  return BuildOf(files, PlanBuild(bytes, 1));
}

inline std::string Escaped(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\t') {
      out += "\\t";
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out;
}

inline std::string DumpLine(const std::string& context, const CountList& list) {
  std::string line = context + " ->";
  for (const auto& [text, count] : list) {
    line += ' ';
    line += Escaped(text);
    line += ':';
    line += std::to_string(count);
  }
  return line;
}

// The canonical dump of a built model. A context its bucket's index does
// not find shows as a line of its own, so that no dump of a sound model
// equals it.
inline std::vector<std::string> Dump(const Model& model) {
  std::vector<std::string> lines;
  if (model.words.has_line_feed) lines.push_back("<line feed>");
  const FirstOrder& succ = model.succ;
  for (WordId w = 0; w < succ.lists.size(); ++w) {
    const SuccList list = ListOf(succ, w);
    if (list.n == 0) continue;
    lines.push_back(DumpLine(Escaped(Name(model, w)), CountsOf(model, list.entries, list.n)));
  }
  if (model.pairs) {
    const WordId start = model.words.start_word, end = model.words.end_word;
    const SecondOrder& pairs = *model.pairs;
    for (WordId w1 = 0; w1 < pairs.runs.size(); ++w1) {
      const ContextRun run = pairs.runs[w1];
      const ContextBucket& bucket = RunBucket(pairs, w1);
      for (const NWord* nword = ContextsOf(bucket) + run.begin; nword != ContextsOf(bucket) + run.begin + run.n;
           ++nword) {
        Successor one;
        std::uint32_t n = 0;
        const Successor* thirds = ThirdsOf(bucket, *nword, one, n);
        const bool opening = w1 == end && nword->word == start;  // the start token's line
        lines.push_back(DumpLine(opening ? "\\t" : Escaped(Name(model, w1)) + " " + Escaped(Name(model, nword->word)),
                                 CountsOf(model, thirds, n)));
        if (FindNWord(pairs, w1, nword->word) != nword) lines.push_back("<a context its run does not find>");
      }
    }
  }
  std::sort(lines.begin(), lines.end());
  return lines;
}

// The plain reference model of the chain order `order`, built from files as
// the programs read them.
struct Reference {
  int order = 1;
  ref::Chain1 chain1;
  ref::Chain2 chain2;
};

inline Reference ReferenceOf(int order, const std::vector<std::string>& files) {
  Reference model;
  model.order = order;
  for (const std::string& f : files) {
    if (f.empty()) continue;  // an empty file gives no body
    if (order == 1) {
      model.chain1.Add(f);
    } else {
      model.chain2.Add(f);
    }
  }
  return model;
}

inline CountList CountsOf(const ref::List& list) {
  CountList out;
  for (const auto& [text, count] : list) out.emplace_back(text ? *text : "<end>", static_cast<std::uint32_t>(count));
  return out;
}

inline std::vector<std::string> Dump(const Reference& model) {
  std::vector<std::string> lines;
  bool line_feed = false;
  auto note = [&](const std::string& text) { line_feed |= text.find('\n') != std::string::npos; };
  if (model.order == 1) {
    for (const auto& [word, list] : model.chain1.next) {
      note(word);
      lines.push_back(DumpLine(Escaped(word), CountsOf(list)));
    }
  } else {
    if (!model.chain2.start.empty()) lines.push_back(DumpLine("\\t", CountsOf(model.chain2.start)));
    for (const auto& [pair, list] : model.chain2.next) {
      note(pair.first);
      note(pair.second);
      lines.push_back(DumpLine(Escaped(pair.first) + " " + Escaped(pair.second), CountsOf(list)));
    }
  }
  if (line_feed) lines.push_back("<line feed>");
  std::sort(lines.begin(), lines.end());
  return lines;
}

// The reference model's text after srand(seed).
inline std::optional<std::string> TextOf(const Reference& model, unsigned seed) {
  std::srand(seed);
  return model.order == 1 ? model.chain1.Generate(kMaxText) : model.chain2.Generate(kMaxText);
}

// A text drawn after srand(seed), and what drawing printed.
struct Outcome {
  std::optional<std::string> text;
  std::string printed;
  bool operator==(const Outcome&) const = default;
};

inline Outcome Compose(const Model& model, unsigned seed) {
  std::srand(seed);
  testing::internal::CaptureStdout();
  Outcome run;
  run.text = ComposeText(model);
  run.printed = testing::internal::GetCapturedStdout();
  return run;
}

inline Outcome Compose(const std::vector<std::string>& files, unsigned seed) { return Compose(BuildOf(files), seed); }

// Finds a seed whose first draws satisfy want(draws): a test of one path
// through the chain chooses its draws this way instead of trusting a clock.
template <class Want>
unsigned SeedWhere(int n, Want want) {
  for (unsigned seed = 1;; ++seed) {
    std::srand(seed);
    std::vector<int> draws(n);
    for (int& d : draws) d = std::rand();
    if (want(draws)) return seed;
  }
}
