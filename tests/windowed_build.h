// The windowed build (common/windows.h) as the tests drive it: bodies fed
// to it as the read hands a corpus on, a piece at a time, each window taken
// once the corpus holds enough; and the mapped model it gives, seen as a
// heap model so that the tests' dump reads it. Built into the tests of both
// variants (GABBLOR_ORDER).
#pragma once

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/model_file.h"
#include "common/read.h"
#include "common/scratch_file.h"
#include "common/variant.h"
#include "common/windows.h"
#if GABBLOR_ORDER == 2
#include "second_order/model2.h"
#else
#include "first_order/model1.h"
#endif

// The model of files built in windows by plan (its window and batch sizes),
// the files coming `read` bytes at a time, a window taken each time the
// corpus holds `take` bytes or more, as the load hands them on.
// The corpus's size is told the build ahead where `sized`, so that it deals
// into as few buckets as that needs, else not (2^14 buckets).
inline Model WindowedBuildOf(const std::vector<std::string>& files, const BuildPlan& plan, std::size_t read,
                             std::size_t take, bool sized = true) {
  std::uint64_t bytes = 0;
  for (const std::string& f : files) bytes += sized ? f.size() : 0;
  std::unique_ptr<WindowBuild> build = StartWindowBuild(plan, ScratchFolder(), bytes);
  Corpus corpus;
  for (const std::string& f : files) {
    std::size_t begin = corpus.bytes.size();
    for (std::size_t at = 0; at < f.size(); at += read) {
      const std::size_t n = std::min(read, f.size() - at);
      const std::size_t end = corpus.bytes.size();
      corpus.bytes.resize_for_overwrite(end + n);
      std::memcpy(corpus.bytes.data() + end, f.data() + at, n);
      if (corpus.bytes.size() >= take) {
        build->AddWindow(corpus, corpus.bytes.size() > begin);
        begin = 0;
      }
    }
    if (corpus.bytes.size() > begin) corpus.body_ends.push_back(corpus.bytes.size());
  }
  build->AddWindow(corpus, false);
  ModelFileOut file;
  if (!OpenModelFileOut(nullptr, ScratchFolder(), file)) return Model{};
  return build->Finish(file, "");
}

// A mapped model seen as the heap's arrays, borrowed from the mapping
// (which `mapped` keeps), for the dump; nothing is written through it.
inline Model HeapViewOf(const Model& mapped) {
  using namespace model_file;
  const MappedModel& m = *mapped.mapped;
  Model view;
  view.words.start_word = m.meta.start_word;
  view.words.end_word = m.meta.end_word;
  view.words.has_line_feed = m.meta.has_line_feed != 0;
  view.words.words.resize_for_overwrite(m.meta.words);
  for (std::size_t w = 0; w < m.meta.words; ++w)
    view.words.words[w].stored =
        m.word_at[w] == kNoText ? nullptr : reinterpret_cast<const char*>(m.texts + m.word_at[w]);
  std::uint64_t n = 0;
  auto* store = const_cast<Successor*>(m.Array<Successor>(kOrderStore, n));
  std::string why;
#if GABBLOR_ORDER == 2
  view.pairs = SecondOrderStore(new SecondOrder, [](SecondOrder* p) { delete p; });
  const ContextRun* runs = m.Array<ContextRun>(kRuns2, n);
  view.pairs->runs.resize_for_overwrite(n);
  std::copy(runs, runs + n, view.pairs->runs.data());
  const BucketShape* shapes = m.Array<BucketShape>(kBuckets2, n);
  view.pairs->buckets.resize(n);
  for (std::size_t b = 0; b < n; ++b) {
    ContextBucket& bucket = view.pairs->buckets[b];
    bucket.store = PodView<Successor>(store + shapes[b].begin, shapes[b].size, shapes[b].size);
    bucket.thirds = shapes[b].thirds;
    bucket.lists = shapes[b].lists;
    bucket.contexts = shapes[b].contexts;
  }
  MappedDealt(m, kDealt2, n, view.pairs->dealt, why);
#else
  const ListPlace* lists = m.Array<ListPlace>(kLists1, n);
  view.succ.lists.resize_for_overwrite(n);
  std::copy(lists, lists + n, view.succ.lists.data());
  const BucketSpan* spans = m.Array<BucketSpan>(kBuckets1, n);
  view.succ.store.resize(n);
  view.succ.own.resize(n);
  for (std::size_t b = 0; b < n; ++b)
    view.succ.store[b] = PodView<Successor>(store + spans[b].begin, spans[b].n, spans[b].n);
  MappedDealt(m, kDealt1, n, view.succ.dealt, why);
#endif
  return view;
}
