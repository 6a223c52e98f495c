// The windowed build: a corpus larger than the memory the build may take.
// The corpus comes a window at a time; each window is interned into the
// one word table, cut into the order's records with the chain's state
// carried over from the window before, and dealt into buckets by first
// word, and its buckets' records are appended to the spill file (one block
// a window, whose buckets' places stay in memory). Its bytes go once
// interned. When the corpus is read the word table ends, and the buckets
// are counted a batch at a time: a batch's records are read back window by
// window, in window order, so that each bucket holds its records in corpus
// order as the in-memory build deals them, and its lists, counted by the
// build's own counting (common/chain.h), are those of the in-memory build.
// The words go to the model file first and are let go; each batch's
// stores go to it and are let go; the small arrays by word and by bucket
// stay until the file is finished, and drawing maps it.
#pragma once

#include <sys/uio.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "common/budget.h"
#include "common/chain.h"
#include "common/distinct.h"
#include "common/gather.h"
#include "common/model_file.h"
#include "common/program.h"
#include "common/progress.h"
#include "common/scratch_file.h"
#include "common/spill.h"
#include "common/succ.h"

// What the flow and the tests see of the windowed build, whatever its
// chain order.
class WindowBuild {
 public:
  virtual ~WindowBuild() = default;
  // Takes the corpus's bytes as a window, but for the end of its last body
  // where that body goes on (`open`): from its last SPACE on, which stays
  // in the corpus, its body still open, for the next window to go on from.
  virtual void AddWindow(Corpus& corpus, bool open) = 0;
  // Counts the buckets a batch at a time into `file` (OpenModelFileOut's),
  // finishes it with `record` as its inputs, and gives the model mapped
  // from it.
  virtual Model Finish(ModelFileOut& file, const std::string& record) = 0;
  // Once the corpus is read, before the batches: the scratch folder's peak
  // foreseen, the spill's as predicted and, where the model file is a
  // scratch file too (`scratch_model`), the model's; the spill's space goes
  // back as the model's is taken, so the folder holds the larger. Where
  // the folder cannot hold what the model takes past the spill, the run
  // ends with one line, before the batches.
  virtual void PredictScratchPeak(bool scratch_model) = 0;
  // The corpus's bytes, where the read knows them before (0: not known):
  // the buckets are as many as they need, and the spill's bytes are
  // predicted from the first window's and checked against the scratch
  // folder's free space.
  std::uint64_t corpus_bytes = 0;
  // What the build did: windows and batches made, the spill's bytes (and
  // as predicted after the first window), the model file's as foreseen
  // once the corpus is read, and the scratch folder's peak as foreseen.
  std::uint64_t predicted = 0;
  std::uint64_t predicted_model = 0;
  std::uint64_t predicted_peak = 0;
  std::size_t windows = 0;
  std::size_t batches = 0;
  std::uint64_t spilled = 0;
};

// Where one window's records lie in the spill file: its block from `at`,
// holding the records of `buckets` (those it has, in bucket order), each
// from starts[i] records into the block; starts has one more, the block's
// records. A record is packed (SpillPacking) as the window's ids allow.
struct SpillWindow {
  std::uint64_t at = 0;
  unsigned width = 0;  // bits of each word after the first, which its ids all fit
  unsigned bytes = 0;  // of a record
  std::vector<std::uint32_t> buckets;
  std::vector<std::uint64_t> starts;
  std::size_t next = 0;     // the first of its buckets not yet counted
  std::uint64_t given = 0;  // the file's bytes from `at` on whose space went back
};

// The first cut at or after `at` and before `limit`: just after a SPACE,
// or a body's end; else limit.
inline std::size_t NextWindowCut(const Corpus& corpus, std::size_t at, std::size_t limit) {
  const auto end = std::lower_bound(corpus.body_ends.begin(), corpus.body_ends.end(), at);
  if (end != corpus.body_ends.end()) limit = std::min(limit, *end);
  if (at == 0 || at >= limit) return std::min(std::max<std::size_t>(at, 1), limit);
  const void* space = std::memchr(corpus.bytes.data() + at - 1, ' ', limit - (at - 1));
  return space != nullptr ? static_cast<std::size_t>(static_cast<const char*>(space) - corpus.bytes.data()) + 1
                          : limit;
}

// How a window's records lie in the spill: a record of n words w1 ... wn
// keeps of w1 the bits of its dealing's product below its bucket's (the
// bucket and they name w1 again), then each other word in `width` bits,
// in the fewest whole bytes, little-endian. The ids a window holds are
// those handed out by its end, so early windows and small corpora pack
// tightest; the diverse 3 GB corpus's 24 million words take triples from
// 12 bytes to 9, pairs from 8 to 6.
template <class Record>
struct SpillPacking {
  static constexpr unsigned kWords = sizeof(Record) / sizeof(WordId);
  static_assert(kWords * sizeof(WordId) == sizeof(Record));
  __extension__ typedef unsigned __int128 Bits;
  PackedFirstWord first;
  unsigned width = 32;
  unsigned bytes = sizeof(Record);

  SpillPacking(const DealtBuckets& dealt, unsigned w)
      : first(dealt), width(w), bytes((first.rest + (kWords - 1) * w + 7) / 8) {}

  // Packs the n records at `records`, of bucket b, into their first
  // n * bytes bytes, in order (each packed record lies at or before its
  // whole one).
  void Pack(Record* records, std::size_t n) const {
    auto* out = reinterpret_cast<unsigned char*>(records);
    for (std::size_t i = 0; i < n; ++i) {
      WordId w[kWords];
      std::memcpy(w, &records[i], sizeof w);
      std::uint64_t low = 0;
      first.Keep(w[0], low);
      Bits v = low;
      unsigned at = first.rest;
      for (unsigned k = 1; k < kWords; ++k, at += width) v |= Bits{w[k]} << at;
      for (unsigned k = 0; k < bytes; ++k) out[i * bytes + k] = static_cast<unsigned char>(v >> (8 * k));
    }
  }
  // The n records of bucket b packed at the start of `records`, unpacked
  // where they lie, the last first (each whole record lies at or after
  // its packed one, and past those before it).
  void Unpack(Record* records, std::size_t n, std::size_t b) const {
    const auto* in = reinterpret_cast<const unsigned char*>(records);
    const Bits low_mask = (Bits{1} << first.rest) - 1, mask = (Bits{1} << width) - 1;
    for (std::size_t i = n; i-- > 0;) {
      Bits v = 0;
      for (unsigned k = bytes; k-- > 0;) v = (v << 8) | in[i * bytes + k];
      WordId w[kWords];
      w[0] = first.FirstWord(b, static_cast<std::uint64_t>(v & low_mask));
      unsigned at = first.rest;
      for (unsigned k = 1; k < kWords; ++k, at += width) w[k] = static_cast<WordId>((v >> at) & mask);
      std::memcpy(&records[i], w, sizeof w);
    }
  }
};

template <ChainOrders Chain>
class WindowedChain final : public WindowBuild {
  using Codec = typename Chain::Whole;
  using Order = OrderOver<Chain, Codec>;
  using Record = typename Order::Record;
  static_assert(ChainOrder<Order>);

 public:
  // Records are dealt with 32-bit ids (the corpus's width is known only
  // at the end) into 2^bits buckets, fixed before the read: as the
  // in-memory build would deal the tokens the corpus's bytes hold at most
  // (one every 2 bytes), 2^14 where its size is not known, and 2^8 at
  // least, so that a hub's tables by place (HubPlaces: 2^(32 - bits)
  // entries where the words are more) stay small.
  static unsigned BitsFor(std::uint64_t corpus_bytes) {
    return corpus_bytes == 0 ? 14 : std::clamp(BucketBits(corpus_bytes / 2, 8192), 8u, 14u);
  }

  WindowedChain(const BuildPlan& plan, const std::string& folder, std::uint64_t bytes)
      : plan_(plan), bits_(BitsFor(bytes)), codec_{DealtBucketsFor(plan.keys.bucket, bits_, std::size_t{1} << 32)} {
    corpus_bytes = bytes;
    table_.emplace();
    // The table keeps no heads: its slots take half the memory, beside
    // the windows.
    InitWordTable(*table_, plan_.keys, false);
    spill_.Open(folder);
  }

  ~WindowedChain() override { WaitForSpill(); }

  void AddWindow(Corpus& corpus, bool open) override {
    const std::size_t n = corpus.bytes.size();
    std::size_t cut = n;
    if (open) {
      // After the last SPACE before the open body's last byte, or at the
      // end of the body before: what follows stays, at least a byte, so the
      // body is still open when it goes on. Bytes at the front known to
      // hold no SPACE (what the window before left) are not looked at again.
      cut = corpus.body_ends.empty() ? 0 : corpus.body_ends.back();
      const std::size_t from = std::max(cut, no_space_);
      if (n >= 1 && from < n - 1)
        if (const void* space = memrchr(corpus.bytes.data() + from, ' ', n - 1 - from))
          cut = static_cast<std::size_t>(static_cast<const char*>(space) - corpus.bytes.data()) + 1;
    }
    PodArray<char> carry;
    carry.resize_for_overwrite(n - cut);
    if (n > cut) std::memcpy(carry.data(), corpus.bytes.data() + cut, n - cut);
    no_space_ = n > cut ? n - cut - 1 : 0;
    if (plan_.window_bytes == 0 || cut <= plan_.window_bytes) {
      if (cut > 0) {
        Corpus window;
        window.bytes = std::move(corpus.bytes);
        window.bytes.resize_for_overwrite(cut);
        window.body_ends = std::move(corpus.body_ends);
        InternAndSpill(window, open && (window.body_ends.empty() || window.body_ends.back() != cut));
      }
    } else {
      for (std::size_t from = 0; from < cut;) {
        const std::size_t to = NextWindowCut(corpus, from + plan_.window_bytes, cut);
        Corpus window;
        window.bytes.resize_for_overwrite(to - from);
        std::memcpy(window.bytes.data(), corpus.bytes.data() + from, to - from);
        bool ends = false;
        const auto begin = std::upper_bound(corpus.body_ends.begin(), corpus.body_ends.end(), from);
        for (auto end = begin; end != corpus.body_ends.end() && *end <= to; ++end) {
          window.body_ends.push_back(*end - from);
          ends = *end == to;
        }
        InternAndSpill(window, to == cut ? open && !ends : !ends);
        from = to;
      }
    }
    corpus.bytes = std::move(carry);
    corpus.body_ends.clear_and_free();
  }

  Model Finish(ModelFileOut& file, const std::string& record) override {
    WaitForSpill();
    spilled = spill_.size();
    records_.clear_and_free();
    spare_.clear_and_free();
    Model model;
    InternWord(*table_, kEndText);
    model.words = EndInterning(*table_);
    table_.reset();
    MarkStage("windows");
    const std::uint64_t words_bytes = CheckWordsFit(model);
    // The words and their texts go to the model file now, and their memory
    // goes: the batches need only the words' count, kept as an array of as
    // many words that holds none of its pages (every word without a text).
    BeginBucketStores(file, model, plan_.threads);
    if (!file.writer->ok()) ScratchFailed(file.folder, file.writer->error());
    const std::size_t words = model.words.words.size();
    model.words.arenas = std::vector<Arena>();
    model.words.words.assign_zeroed(words);
    Order::StartLists(model, codec_.dealt);
    const std::size_t nb = std::size_t{1} << bits_;
    std::vector<std::size_t> sizes(nb, 0);
    for (const SpillWindow& w : windows_)
      for (std::size_t i = 0; i < w.buckets.size(); ++i) sizes[w.buckets[i]] += w.starts[i + 1] - w.starts[i];
    const std::size_t most = plan_.batch_records != 0 ? plan_.batch_records : BatchRecords(model, words_bytes);
    std::vector<std::size_t> cuts{0};  // batch i is buckets [cuts[i], cuts[i + 1])
    for (std::size_t to = 0; to < nb;) {
      std::size_t records = 0;
      const std::size_t from = to;
      while (to < nb && (to == from || records + sizes[to] <= most)) records += sizes[to++];
      cuts.push_back(to);
    }
    for (std::size_t i = 0; i + 1 < cuts.size(); ++i) {
      const std::size_t from = cuts[i], to = cuts[i + 1];
      ReportBatch(i, cuts.size() - 1);
      if (to == from + 1 && sizes[from] > most)
        CountInChunks(model, from, sizes[from], most);
      else
        CountBatch(model, sizes, from, to);
      AddBucketStores(model, from, to, file, plan_.threads);
      ForgetBucketStores(model, from, to);
      KeepBatchBlock(model);
      if (!file.writer->ok()) ScratchFailed(file.folder, file.writer->error());
      ++batches;
    }
    WaitForSpill();
    MarkStage("batches");
    const int err = FinishModelFileOut(file, model, record, plan_.threads);
    if (err != 0) ScratchFailed(file.folder, err);
    std::shared_ptr<const MappedModel> mapped;
    std::string why;
    const char* name = file.path != nullptr ? file.path : file.folder.c_str();
    errno = 0;
    if (MapModelFile(file.fd, name, false, plan_.threads, mapped, why) != MapResult::kMapped)
      ScratchFailed(file.folder, errno != 0 ? errno : EIO);
    return MappedModelOf(mapped);
  }

 private:
  // One window, interned, cut into records from the state the window
  // before left, dealt and appended to the spill; its last body goes on in
  // the next window where `open`.
  void InternAndSpill(Corpus& window, bool open) {
    ++windows;
    ReportWindow();
    // A body cut by the window ends here for the interning alone: the end
    // it records is taken back.
    if (open) window.body_ends.push_back(window.bytes.size());
    BuildPlan plan = plan_;
    // The table is sized from the first window's sample; it grows at the
    // rate of new words over all the windows so far.
    if (windows > 1) plan.sample_bytes = 0;
    plan.interned_before = interned_;
    interned_ += window.bytes.size();
    std::vector<TokenPiece> pieces = InternCorpus(window, *table_, plan);
    if (open) pieces.back().ids.resize_for_overwrite(pieces.back().ids.size() - 1);
    ChainState next = state_;
    for (const TokenPiece& piece : pieces)
      next = AdvanceState(next, std::span<const WordId>(piece.ids.data(), piece.ids.size()));
    const ChainEnds ends{table_->words.start_word, table_->words.end_word};
    // The records' block of the window before last is dealt into again:
    // its pages are made once, not every window.
    Partition<Record> dealt = DealRecords<Order>(pieces, ends, plan, codec_, spare_, state_);
    state_ = next;
    SpillWindow& w = windows_.emplace_back();
    std::uint64_t records = 0;
    for (std::size_t b = 0; b < dealt.buckets.size(); ++b) {
      if (dealt.buckets[b].empty()) continue;
      w.buckets.push_back(static_cast<std::uint32_t>(b));
      w.starts.push_back(records);
      records += dealt.buckets[b].size();
    }
    w.starts.push_back(records);
    // Every id of the window was handed out by now.
    w.width = 1;
    while (w.width < 32 && (std::uint64_t{1} << w.width) < table_->handed.load()) ++w.width;
    const SpillPacking<Record> packing(codec_.dealt, w.width);
    w.bytes = packing.bytes;
    // Before the first write: a folder that cannot hold the spill takes none of it.
    if (windows == 1) PredictSpill();
    w.at = spill_.Extend(records * w.bytes);
    // Each bucket's records seen by its worker's sketch and packed where
    // they lie, by all the workers, then written one after the other on a
    // thread of its own while the next window is interned and dealt: the
    // file system takes one writer of a file at a time (ext4 holds its
    // inode's lock through a write, and the workers writing the 3 GB
    // corpus's spill at once spun on it), so the write goes beside the work
    // rather than in its way.
    constexpr std::size_t kGroup = 64;
    if (sketches_.size() < plan.threads) sketches_.resize(plan.threads);
    ForEachPiece(plan.threads, (w.buckets.size() + kGroup - 1) / kGroup, [&](unsigned worker, std::size_t g) {
      for (std::size_t i = g * kGroup; i < std::min(w.buckets.size(), (g + 1) * kGroup); ++i) {
        Record* records = dealt.buckets[w.buckets[i]].data();
        const std::size_t n = w.starts[i + 1] - w.starts[i];
        SketchRecords(records, n, plan.keys, sketches_[worker]);
        packing.Pack(records, n);
      }
    });
    std::vector<std::span<const std::byte>> runs(w.buckets.size());
    for (std::size_t i = 0; i < runs.size(); ++i)
      runs[i] = std::span<const std::byte>(reinterpret_cast<const std::byte*>(dealt.buckets[w.buckets[i]].data()),
                                           (w.starts[i + 1] - w.starts[i]) * w.bytes);
    WaitForSpill();
    spare_ = std::move(records_);
    records_ = std::move(dealt.block);
    auto write = [this, runs = std::move(runs), at = w.at] {
      WriteGathered(
          1, runs.size(), [&](std::size_t i) { return runs[i]; }, at,
          [&](const void* data, std::size_t n, std::uint64_t offset) { spill_.WriteAt(data, n, offset); });
    };
    // A thread the system cannot start (short of memory, or of processes):
    // the window is written here.
    try {
      writer_ = std::thread(write);
    } catch (const std::system_error&) {
      write();
    }
  }

  // The window written last is in the spill.
  void WaitForSpill() {
    if (writer_.joinable()) writer_.join();
  }

  // Each record's hash into the sketch of distinct records: its words
  // folded by a multiply each (records that fold alike are a few in 2^32,
  // too few to move the count), then mixed. The fold is keyed by the run,
  // so that a corpus cannot choose records whose hashes swell the count.
  static void SketchRecords(const Record* records, std::size_t n, const HashKeys& keys, DistinctSketch& sketch) {
    for (std::size_t i = 0; i < n; ++i) {
      WordId w[SpillPacking<Record>::kWords];
      std::memcpy(w, &records[i], sizeof w);
      std::uint64_t h = keys.text_seed;
      for (const WordId id : w) h = (h ^ id) * (keys.count | 1);
      sketch.Add(MixBits(h));
    }
  }

  // The spill of the whole corpus, against the scratch folder's free
  // space: where it cannot hold it, the run ends before the work, with one
  // line. The corpus's records come at the first window's rate a corpus
  // byte; each is as wide as the ids handed out by its window pack
  // (SpillPacking), and the words come no faster than in the first window
  // (a corpus's new words thin out as it goes on), nor more than one every
  // two bytes, nor more than the budget holds (a word takes its entry and
  // its place by word, past which the run ends anyway).
  void PredictSpill() {
    if (corpus_bytes <= interned_ || interned_ == 0) return;
    const SpillWindow& first = windows_[0];
    const double per_byte = static_cast<double>(first.starts.back()) / static_cast<double>(interned_);
    const double words_per_byte = static_cast<double>(table_->handed.load()) / static_cast<double>(interned_);
    const std::uint64_t memory = plan_.memory_budget.bytes;
    const double most_words =
        memory == kUnboundedMemory ? 4294967296.0 : static_cast<double>(memory / (sizeof(Word) + 8));
    double bytes = static_cast<double>(first.starts.back() * first.bytes);
    const std::uint64_t step = std::max<std::uint64_t>(interned_, corpus_bytes / 1024);
    for (std::uint64_t from = interned_; from < corpus_bytes;) {
      const std::uint64_t to = std::min<std::uint64_t>(corpus_bytes, from + step);
      const double words =
          std::min({words_per_byte * static_cast<double>(to), static_cast<double>(to) / 2 + 2, most_words});
      unsigned width = 1;
      while (width < 32 && std::ldexp(1.0, static_cast<int>(width)) < words) ++width;
      bytes += per_byte * static_cast<double>(to - from) * SpillPacking<Record>(codec_.dealt, width).bytes;
      from = to;
    }
    predicted = static_cast<std::uint64_t>(bytes);
    predicted_peak = predicted;
    std::uint64_t free_bytes = 0;
    if (ScratchRoom(spill_.folder(), free_bytes) && free_bytes < predicted) NoRoom(predicted, free_bytes);
  }

 public:
  void PredictScratchPeak(bool scratch_model) override {
    // The folder's free space, taken below, counts the whole spill.
    WaitForSpill();
    DistinctSketch records;
    for (const DistinctSketch& s : sketches_) records.Merge(s);
    // The model file: the stores, an entry of 8 bytes for each distinct
    // record (the first order's lists exactly; the second's hold some
    // entries more, for its contexts said more than once), their page
    // firsts, each word's entries by word and its text, each bucket's
    // entry and the sections' pages.
    const double entries = records.Estimate();
    std::uint64_t texts = 0;
    for (const Arena& arena : table_->words.arenas) texts += arena.Used();
    const std::uint64_t words = table_->handed.load() + 2;
    predicted_model = static_cast<std::uint64_t>(entries * 8 * (1 + 1.0 / 512)) + 16 * words + texts +
                      (std::uint64_t{32} << bits_) + 16 * 4096;
    const std::uint64_t spill = spill_.size();
    predicted_peak = std::max(predicted, scratch_model ? std::max(spill, predicted_model) : spill);
    if (!scratch_model || predicted_model <= spill) return;
    std::uint64_t free_bytes = 0;
    // The spill's space is the run's already: it counts as free for the
    // model, which takes it back as the batches go.
    if (ScratchRoom(spill_.folder(), free_bytes) && free_bytes + spill < predicted_model)
      NoRoom(predicted_model, free_bytes + spill);
  }

 private:
  [[noreturn]] void NoRoom(std::uint64_t needed, std::uint64_t free_bytes) const {
    std::fflush(stdout);
    ReportErrorf("%s: %s: the build of this corpus needs about %s of temporary space there, and %s are free "
                 "(GABBLOR_TMPDIR names another folder)\n",
                 kProgramName, spill_.folder().c_str(), FormatBytes(needed).c_str(), FormatBytes(free_bytes).c_str());
    EndProgress();
    RemoveNamedTwin();
    std::_Exit(1);
  }

  // The block of the batch (or chunk) just written, which its records
  // were read into and its lists laid out in (the last the count stage
  // gives the model), kept for the next: its pages are written again
  // rather than made fresh and zeroed by the system, and unmapped, batch
  // after batch. The other blocks go.
  void KeepBatchBlock(Model& model) {
    if (!model.blocks.empty()) records_ = std::move(model.blocks.back());
    model.blocks.clear();
  }

  // The bytes of the words and of the arrays by word, which stay through
  // the batches; where they take the memory, the run ends, saying how much
  // they need.
  std::uint64_t CheckWordsFit(const Model& model) const {
    const std::uint64_t kept = WordsBytes(model.words) + model.words.words.size() * 8;
    const std::uint64_t memory = plan_.memory_budget.bytes;
    if (memory != kUnboundedMemory && kept >= memory) {
      std::fflush(stdout);
      ReportErrorf("%s: the corpus's words alone take %s, more than the build's memory of %s (%s)\n", kProgramName,
                   FormatBytes(kept).c_str(), FormatBytes(memory).c_str(), plan_.memory_budget.source);
      EndProgress();
      RemoveNamedTwin();
      std::_Exit(1);
    }
    return kept;
  }

  // Records a batch (or a chunk of a larger bucket) may hold in the memory
  // the build leaves: the budget less what the process holds when the
  // batches start (the windows' places, the words' count) and the arrays
  // by word, which hold nothing yet and fill as the batches go (where the
  // memory held cannot be read, less `words_bytes`, the words' and the
  // arrays' before the texts went). A batch peaks at about
  // kBatchPeakPerRecord times its records' bytes over what is held: the
  // records, a hub's parts copied out, the workers' sort or count room and
  // the lists (measured on the diverse 3 GB corpus at GABBLOR_MEMORY=1G:
  // gabblor2 2.6 times its 12-byte triples, gabblor1 3.1 times its 8-byte
  // pairs, the batch's block of records included).
  std::size_t BatchRecords(const Model& model, std::uint64_t words_bytes) const {
    const std::uint64_t arrays = model.words.words.size() * 8;
    const std::uint64_t memory = plan_.memory_budget.bytes;
    std::uint64_t held = 0;
    const std::uint64_t used = ReadStatusBytes("/", "RssAnon:", held) ? held + arrays : words_bytes;
    const std::uint64_t left = memory == kUnboundedMemory ? memory : memory > used ? memory - used : 0;
    return static_cast<std::size_t>(
        std::max<std::uint64_t>(left / (kBatchPeakPerRecord * sizeof(Record)), std::uint64_t{1} << 16));
  }
  static constexpr std::uint64_t kBatchPeakPerRecord = 4;

  // One window's records of a batch or a chunk, read back from the spill
  // at `at` in one call, span by span into their buckets' places; span k
  // holds records of buckets[k].
  struct Read {
    SpillWindow* window = nullptr;
    std::uint64_t at = 0, bytes = 0;
    std::vector<iovec> spans;
    std::vector<std::uint32_t> buckets;
  };

  // The reads, on all the workers, each unpacking its records where they
  // lie. Their spilled bytes then go back on the spill's thread, beside the
  // counting, in whole blocks: a hole punched takes the file's lock, and
  // one cut in a block writes zeros into it. The workers punching their
  // reads' holes at once queued on it: on the diverse 3 GB corpus at
  // GABBLOR_MEMORY=1G, gabblor2's reads took 62 of their 67 worker-seconds
  // there. A window's reads follow one another (the batches and a bucket's
  // chunks come in order), so what a read leaves of a block goes back with
  // the window's next; the blocks that windows share stay to the end.
  void ReadBack(const std::vector<Read>& reads) {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> holes;
    for (const Read& read : reads) {
      SpillWindow& w = *read.window;
      const std::uint64_t from = spill_.BlockAbove(w.at + w.given), to = spill_.BlockBelow(read.at + read.bytes);
      if (to <= from) continue;
      holes.emplace_back(from, to - from);
      w.given = to - w.at;
    }
    ForEachPiece(plan_.threads, reads.size(), [&](unsigned, std::size_t r) {
      const Read& read = reads[r];
      std::vector<iovec> spans = read.spans;  // ReadSpans moves them on as it reads
      spill_.ReadSpans(spans, read.at);
      const SpillWindow& w = *read.window;
      const SpillPacking<Record> packing(codec_.dealt, w.width);
      for (std::size_t k = 0; k < read.spans.size(); ++k)
        packing.Unpack(static_cast<Record*>(read.spans[k].iov_base), read.spans[k].iov_len / w.bytes,
                       read.buckets[k]);
    });
    // The reads before have their space back first: the scratch folder
    // holds at most one batch's reads more than it would.
    WaitForSpill();
    auto give_back = [this, holes = std::move(holes)] {
      for (const auto& [at, bytes] : holes) spill_.GiveBack(at, bytes);
    };
    // A thread the system cannot start: the space goes back here.
    try {
      writer_ = std::thread(give_back);
    } catch (const std::system_error&) {
      give_back();
    }
  }

  // Buckets [from, to) read back from every window, in window order, into
  // one partition, counted and filed into the model.
  void CountBatch(Model& model, const std::vector<std::size_t>& sizes, std::size_t from, std::size_t to) {
    std::vector<std::size_t> batch(sizes.size(), 0);
    std::copy(sizes.begin() + from, sizes.begin() + to, batch.begin() + from);
    Partition<Record> part;
    part.bits = bits_;
    PlaceBuckets<Codec>(part, batch, records_);
    // Where each window's records of the batch go: after those of the
    // windows before, bucket by bucket.
    std::vector<std::size_t> filled(to - from, 0);
    std::vector<Read> reads;
    for (SpillWindow& w : windows_) {
      // The batches come in bucket order: each window's next bucket is
      // where the batch before left it.
      const std::size_t i0 = w.next;
      std::size_t i1 = i0;
      while (i1 < w.buckets.size() && w.buckets[i1] < to) ++i1;
      w.next = i1;
      if (i0 == i1) continue;
      Read& read = reads.emplace_back();
      read.window = &w;
      read.at = w.at + w.starts[i0] * w.bytes;
      read.bytes = (w.starts[i1] - w.starts[i0]) * w.bytes;
      for (std::size_t i = i0; i < i1; ++i) {
        const std::size_t b = w.buckets[i], n = w.starts[i + 1] - w.starts[i];
        read.spans.push_back({part.buckets[b].data() + filled[b - from], n * w.bytes});
        read.buckets.push_back(w.buckets[i]);
        filled[b - from] += n;
      }
    }
    ReadBack(reads);
    CountBuckets<Order>(model, std::move(part), codec_, plan_, from, to);
  }

  // Bucket b, of n records, more than a batch's `most`: counted in chunks
  // of `most`, in window order, each by the build's own counting, and the
  // chunks' lists merged as they come (MergeChunk). An owner's list is
  // then its entries in the order the chunks first met them, each chunk's
  // in its own order, with the counts of all: the in-memory build's.
  void CountInChunks(Model& model, std::size_t b, std::size_t n, std::size_t most) {
    // Each window's records of the bucket, in window order.
    std::vector<std::pair<SpillWindow*, std::size_t>> runs;
    for (SpillWindow& w : windows_)
      if (w.next < w.buckets.size() && w.buckets[w.next] == b) runs.emplace_back(&w, w.next++);
    MergedLists merged;
    std::size_t run = 0, done = 0;  // records of runs[run] read so far
    std::vector<std::size_t> sizes(std::size_t{1} << bits_, 0);
    for (std::size_t first = 0, m = 0; first < n; first += m) {
      // The lists merged so far stand beside the chunk: the chunk takes
      // what they leave of the batch's memory, an eighth of it at least.
      const std::size_t merged_bytes =
          merged.entries.size() * sizeof(Successor) + merged.keys.size() * (sizeof(std::uint64_t) + sizeof(ListPlace));
      const std::size_t per_record = kBatchPeakPerRecord * sizeof(Record);
      m = std::min(std::max(most - std::min(most, merged_bytes / per_record), most / 8 + 1), n - first);
      sizes[b] = m;
      Partition<Record> part;
      part.bits = bits_;
      PlaceBuckets<Codec>(part, sizes, records_);
      Record* place = part.buckets[b].data();
      std::vector<Read> reads;
      for (std::size_t left = m; left > 0;) {
        SpillWindow& w = *runs[run].first;
        const std::size_t i = runs[run].second, in_run = w.starts[i + 1] - w.starts[i];
        const std::size_t take = std::min(in_run - done, left);
        Read& read = reads.emplace_back();
        read.window = &w;
        read.at = w.at + (w.starts[i] + done) * w.bytes;
        read.bytes = take * w.bytes;
        read.spans.push_back({place, take * w.bytes});
        read.buckets.push_back(static_cast<std::uint32_t>(b));
        place += take;
        left -= take;
        done += take;
        if (done == in_run) {
          ++run;
          done = 0;
        }
      }
      ReadBack(reads);
      // The chunk's first words, rising: its lists are read out by them.
      std::vector<WordId> firsts;
      for (const Record& r : part.buckets[b])
        if (firsts.empty() || firsts.back() != r.w1) firsts.push_back(r.w1);
      std::sort(firsts.begin(), firsts.end());
      firsts.erase(std::unique(firsts.begin(), firsts.end()), firsts.end());
      CountBuckets<Order>(model, std::move(part), codec_, plan_, b, b + 1);
      MergeChunk(merged, model, firsts);
      ForgetBucketStores(model, b, b + 1);
      KeepBatchBlock(model);
    }
    TotalMerged(merged);
    Order::FileMergedLists(model, b, merged.keys, merged.place, std::move(merged.entries));
  }

  // The lists of a bucket counted in chunks, so far: its owners' keys,
  // rising, and their lists one after the other in the same order, owner
  // o's at place[o] in `entries` (a word and its own count, in order of
  // first occurrence). The lists stand once, with no room between them.
  struct MergedLists {
    std::vector<std::uint64_t> keys;
    std::vector<ListPlace> place;
    PodArray<Successor> entries;
  };

  // Owners that take new entries, in key order: `owner` is the place
  // among merged's owners of one met before (key kOld), or of the first
  // owner after a new one; n its new entries, in `fresh` in that order.
  struct Grown {
    std::uint64_t key;
    std::uint32_t owner, n;
  };
  static constexpr std::uint64_t kOld = ~std::uint64_t{0};  // no owner's key: its words are no word
  // A chunk's new entries, gathered before the lists are moved.
  struct Gathered {
    std::vector<Grown> grown;
    PodArray<Successor> fresh;
    std::size_t added = 0;  // new owners
  };

  // Merges the lists the model holds for the chunk just counted, those of
  // the first words `firsts` (rising, so that their owners' keys rise),
  // into `merged`, in place: an owner met before keeps its entries, their
  // counts raised by the chunk's where they lie, and the chunk's new
  // entries follow, in the chunk's order; a new owner takes the chunk's
  // list. The new entries are gathered first (no more than the chunk's
  // own), then the lists moved up from the last, each owner's new entries
  // after it, into the room the entries grow by at their end: nothing
  // stands twice but the chunk's new entries.
  void MergeChunk(MergedLists& merged, const Model& model, const std::vector<WordId>& firsts) {
    Gathered got = GatherChunk(merged, model, firsts);
    if (got.fresh.empty()) return;
    if (merged.keys.empty()) {  // the first chunk's lists, as they are
      merged.entries = std::move(got.fresh);
      std::uint32_t at = 0;
      for (const Grown& add : got.grown) {
        merged.keys.push_back(add.key);
        merged.place.push_back(ListPlace{at, add.n});
        at += add.n;
      }
      return;
    }
    MoveUpMerged(merged, got);
  }

  // The chunk's lists against `merged`: the counts of entries met before
  // raised where they lie, the new entries gathered, owner by owner.
  Gathered GatherChunk(MergedLists& merged, const Model& model, const std::vector<WordId>& firsts) {
    Gathered got;
    std::size_t o = 0;  // merged's next owner
    for (const WordId w1 : firsts)
      Order::ListsOf(model, w1, [&](std::uint64_t key, const Successor* list, std::uint32_t n) {
        while (o < merged.keys.size() && merged.keys[o] < key) ++o;
        const std::size_t begin = got.fresh.size();
        if (o == merged.keys.size() || merged.keys[o] != key) {
          std::uint32_t before = 0;
          for (std::uint32_t k = 0; k < n; before = list[k++].total)
            got.fresh.push_back(Successor{list[k].word, list[k].total - before});
          got.grown.push_back(Grown{key, static_cast<std::uint32_t>(o), n});
          ++got.added;
          return;
        }
        RaiseMet(merged.entries.data() + merged.place[o].begin, merged.place[o].n, list, n, got.fresh);
        if (got.fresh.size() > begin)
          got.grown.push_back(
              Grown{kOld, static_cast<std::uint32_t>(o), static_cast<std::uint32_t>(got.fresh.size() - begin)});
        ++o;
      });
    return got;
  }

  // One owner met before: its had_n entries `had` take the counts of the
  // chunk's list (n running totals) for the words they hold, and the
  // list's other words go to `fresh`, in the list's order. The entries met
  // before are looked along where few, else found in a table of their
  // places.
  void RaiseMet(Successor* had, std::uint32_t had_n, const Successor* list, std::uint32_t n,
                PodArray<Successor>& fresh) {
    const bool table = had_n > kLookedAlongMerged;
    if (table) {
      ResetCountTable(words_, had_n, plan_.keys);
      for (std::uint32_t e = 0; e < had_n; ++e) {
        bool fresh_key = false;
        FindOrAddKey(words_, had[e].word, e, fresh_key);
      }
    }
    std::uint32_t before = 0;
    for (std::uint32_t k = 0; k < n; before = list[k++].total) {
      const WordId word = list[k].word;
      std::uint32_t at = kNone;
      if (table) {
        bool fresh_key = false;
        at = FindOrAddKey(words_, word, kNone, fresh_key);
      } else {
        for (std::uint32_t e = 0; e < had_n; ++e)
          if (had[e].word == word) {
            at = e;
            break;
          }
      }
      if (at != kNone)
        had[at].total += list[k].total - before;
      else
        fresh.push_back(Successor{word, list[k].total - before});
    }
  }

  // From the last owner down: each list moved up by the new entries of
  // the owners before it, its own after it; every move goes up, over
  // lists already moved or the room at the end.
  static void MoveUpMerged(MergedLists& merged, const Gathered& got) {
    const std::vector<Grown>& grown = got.grown;
    const std::size_t old_owners = merged.keys.size(), old_entries = merged.entries.size();
    merged.keys.resize(old_owners + got.added);
    merged.place.resize(old_owners + got.added);
    merged.entries.resize_for_overwrite(old_entries + got.fresh.size());
    Successor* const entries = merged.entries.data();
    std::size_t to = merged.entries.size(), from = got.fresh.size(), g = grown.size(), old = old_owners;
    for (std::size_t next = merged.keys.size(); next-- > 0;) {
      if (g > 0 && grown[g - 1].key != kOld && grown[g - 1].owner == old) {
        const Grown& add = grown[--g];
        to -= add.n;
        from -= add.n;
        std::memcpy(static_cast<void*>(entries + to), got.fresh.data() + from, add.n * sizeof(Successor));
        merged.keys[next] = add.key;
        merged.place[next] = ListPlace{static_cast<std::uint32_t>(to), add.n};
        continue;
      }
      const ListPlace place = merged.place[--old];
      const std::uint32_t more = g > 0 && grown[g - 1].key == kOld && grown[g - 1].owner == old ? grown[--g].n : 0;
      to -= more;
      from -= more;
      std::memcpy(static_cast<void*>(entries + to), got.fresh.data() + from, more * sizeof(Successor));
      to -= place.n;
      std::memmove(static_cast<void*>(entries + to), entries + place.begin, place.n * sizeof(Successor));
      merged.keys[next] = merged.keys[old];
      merged.place[next] = ListPlace{static_cast<std::uint32_t>(to), place.n + more};
    }
  }

  // Each merged list's counts made its running totals.
  static void TotalMerged(MergedLists& merged) {
    for (const ListPlace& place : merged.place) {
      std::uint32_t total = 0;
      for (std::uint32_t e = place.begin; e < place.begin + place.n; ++e)
        merged.entries[e].total = total += merged.entries[e].total;
    }
  }

  // Entries of an owner met before, at most, that a chunk's words are
  // looked for along rather than in a table.
  static constexpr std::size_t kLookedAlongMerged = 16;

  BuildPlan plan_;
  unsigned bits_;
  Codec codec_;
  std::optional<WordTable> table_;
  ChainState state_;
  std::size_t no_space_ = 0;  // bytes at the corpus's front that hold no SPACE
  std::size_t interned_ = 0;  // corpus bytes interned
  SpillFile spill_;
  std::vector<SpillWindow> windows_;
  PodArray<char> records_;  // the last window's records' block (being written), then the last batch's
  PodArray<char> spare_;    // the records' block of the window before, written
  std::thread writer_;      // writes the last window's records to the spill; gives back the last reads' space
  CountTableOf<std::uint32_t> words_;      // an owner's words met before, while chunks are merged
  std::vector<DistinctSketch> sketches_;  // each worker's, of the records spilled
};
