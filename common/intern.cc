#include "common/intern.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <atomic>
#include <cassert>
#include <cstring>

#include "common/heap.h"
#include "common/threads.h"

namespace {

// Corpus bytes sampled to size the word table (EstimateWords): 64 windows
// of 1 KiB, some 13,000 tokens of prose, read in well under a millisecond;
// no more than a 32nd of the corpus, but half of that at least (PlanBuild).
// On a small corpus the sample is a large part of the run: the 1 MB book's
// estimate took 0.32 ms from 64 KiB in a run of its own, 0.18 ms from
// 32 KiB, with estimates as near (19,908 and 20,678 for its 17,809 words).
constexpr std::size_t kSampleBytes = std::size_t{64} << 10;

// A worker is worth its start-up cost from about this much corpus on: its
// thread starts in the background and joins the work once it runs.
constexpr std::size_t kBytesPerWorker = std::size_t{128} << 10;

// Texts looked up together, so that their memory is fetched side by side.
constexpr std::size_t kBatch = 64;

// Cuts [0, size) into pieces of about piece_bytes, each ending just after a
// SPACE or at a body's end, so that no token spans two pieces.
std::vector<TokenPiece> CutPieces(const Corpus& corpus, std::size_t piece_bytes) {
  std::vector<TokenPiece> pieces;
  const std::size_t size = corpus.bytes.size();
  const char* bytes = corpus.bytes.data();
  std::size_t body = 0;
  for (std::size_t begin = 0; begin < size;) {
    while (corpus.body_ends[body] <= begin) ++body;
    std::size_t end = begin + (piece_bytes < 1 ? 1 : piece_bytes);
    if (end >= size) {
      end = size;
    } else {
      // The first cut at or after `end`: after a SPACE, or a body's end.
      std::size_t next_body = body;
      while (corpus.body_ends[next_body] < end) ++next_body;
      const std::size_t body_end = corpus.body_ends[next_body];
      const void* space = std::memchr(bytes + end - 1, ' ', body_end - (end - 1));
      end = space ? static_cast<const char*>(space) - bytes + 1 : body_end;
    }
    TokenPiece piece;
    piece.begin = piece.resume = begin;
    piece.end = end;
    piece.body = body;
    pieces.push_back(std::move(piece));
    begin = end;
  }
  return pieces;
}

// Room a full table asks for beyond the `handed` ids: as many more as the
// bytes left would give at the rate the bytes done gave them, which honest
// text, whose new words come ever more slowly, never exceeds; a quarter
// more at least (GrowWordIndex's step), and as many as it holds at most:
// the bytes done count those of the windows interned before (`before`),
// early in a corpus, where new words come fastest, the bytes done are too
// few to speak for the rest.
std::size_t MoreWords(const std::vector<TokenPiece>& pieces, std::size_t handed, std::size_t before) {
  std::size_t done = before, left = 0;
  for (const TokenPiece& piece : pieces) {
    done += piece.resume - piece.begin;
    left += piece.end - piece.resume;
  }
  const double more = done == 0 ? 0.0 : static_cast<double>(handed) * static_cast<double>(left) / static_cast<double>(done);
  return std::clamp<std::size_t>(static_cast<std::size_t>(std::min(more, 1e18)), handed / 4 + 1, handed + 1);
}

// Tokenizes and interns piece from where it stopped, until its end or until
// the table is full; false in the second case (the piece goes on later).
bool InternPieceAlone(TokenPiece& piece, const Corpus& corpus, WordTable& table, WordCursor& cursor) {
  const char* bytes = corpus.bytes.data();
  std::string_view tokens[kBatch];
  std::uint32_t hashes[kBatch];
  std::uint64_t heads[kBatch];
  while (piece.resume < piece.end) {
    const std::size_t body_end = corpus.body_ends[piece.body];
    const std::size_t stop = std::min(piece.end, body_end);
    const std::string_view segment(bytes, stop);
    std::size_t position = piece.resume;
    for (;;) {
      // Hints: rules 6 and 7 of the table.
      if (table.full.load(std::memory_order_relaxed) || table.flooded.load(std::memory_order_relaxed)) return false;
      std::size_t n = 0;
      while (n < kBatch && !(tokens[n] = getstr(segment, position)).empty()) ++n;
      cursor.lookups += n;  // the guard's bound grows with them (common/hash.h)
      // A hint only: fetch each text's slot and then, for a text its slot
      // cannot settle, the Word the slot names. The loop after is the whole
      // behaviour.
      for (std::size_t i = 0; i < n; ++i) {
        HashAndHead(table.hasher, tokens[i].data(), tokens[i].size(), hashes[i], heads[i]);
        __builtin_prefetch(table.slots.At(WordSlotOf(table, hashes[i])));
      }
      for (std::size_t i = 0; i < n; ++i) {
        if (tokens[i].size() <= 7 && table.slots.heads()) continue;
        const std::uint64_t key = std::atomic_ref<std::uint64_t>(table.slots.Key(WordSlotOf(table, hashes[i])))
                                      .load(std::memory_order_relaxed);  // a hint: nothing is read through it
        if (key != kEmptyKey && (key >> 32) == hashes[i]) __builtin_prefetch(&table.words.words[SlotId(key)]);
      }
      for (std::size_t i = 0; i < n; ++i) {
        const WordId id = InternSharedFast(table, cursor, tokens[i], hashes[i], heads[i]);
        if (id == kNone) {
          cursor.lookups -= n - i;  // begun again when the piece goes on
          piece.resume = static_cast<std::size_t>(tokens[i].data() - bytes);
          return false;
        }
        piece.ids.push_back(id);
      }
      piece.resume = position;
      if (n < kBatch) break;
    }
    piece.resume = stop;
    if (stop == body_end) {
      piece.ids.push_back(kBodyEnd);
      ++piece.body;
    }
  }
  piece.done = true;
  return true;
}

// InternPieceAlone on a copy of the piece that the worker alone touches,
// stored back at the end: pieces lie side by side, and a worker that wrote
// its piece's count of ids on every token would take the cache line from
// the worker on the next piece, token after token.
bool InternPiece(TokenPiece& piece, const Corpus& corpus, WordTable& table, WordCursor& cursor) {
  TokenPiece mine = std::move(piece);
  const bool done = InternPieceAlone(mine, corpus, table, cursor);
  piece = std::move(mine);
  return done;
}

// A sampled text's key in EstimateWords' set: 31 bits under the run's text
// key, each eight bytes folded in by both halves of a 128-bit product (two
// of a sample's distinct texts, some thousands, share one with odds of a
// few in a hundred, which moves the estimate by little). Not the table's
// fast hash: texts can be built that share that one for every seed, and a
// sample that took them for one text would size the table for one word,
// which would then grow round after round, every worker stopped and
// started again each time.
std::uint32_t SampleKey(const SipKey& key, std::string_view text) {
  const auto fold = [mul = key.k1 | 1](std::uint64_t x) {
    const unsigned __int128 product = static_cast<unsigned __int128>(x) * mul;
    return static_cast<std::uint64_t>(product) ^ static_cast<std::uint64_t>(product >> 64);
  };
  std::uint64_t h = key.k0 ^ text.size();
  const char* p = text.data();
  std::size_t n = text.size();
  for (; n >= 8; p += 8, n -= 8) h = fold(h ^ LoadLittle(p, 8));
  if (n > 0) h = fold(h ^ LoadLittle(p, n));
  return static_cast<std::uint32_t>(fold(h) >> 32) | 1;  // never 0, a free place of the set
}

}  // namespace

std::size_t EstimateWords(const Corpus& corpus, std::size_t sample_bytes, const SipKey& key) {
  constexpr std::size_t kWindows = 64;
  const std::size_t size = corpus.bytes.size();
  if (sample_bytes == 0 || size == 0) return 0;
  const std::string_view all(corpus.bytes.data(), size);
  // A corpus no larger than the sample is read once, whole: its windows
  // would overlap, and read it over and over (a 2 kB poem 32 times).
  const std::size_t windows = size <= sample_bytes ? 1 : kWindows;
  const std::size_t window = size <= sample_bytes ? size : std::max<std::size_t>(sample_bytes / kWindows, 64);
  // The windows' texts by SampleKey, in a set of open addressing: one text
  // per key is near enough for an estimate.
  // A corpus smaller than the sample has at most one text per two bytes: a
  // set for its size, not the sample's, which a small corpus's run would
  // otherwise spend its time making. Its keys take 4 bytes, not 8: the set's
  // fresh pages, met at random, cost more than all else the sample does (in
  // a run of its own, the 1 MB book's estimate took 0.39 ms with keys of 8
  // bytes, 0.30 ms with keys of 4).
  std::vector<std::uint32_t> seen(std::bit_ceil(std::min(sample_bytes / 2, size) + 64), 0);
  const std::size_t mask = seen.size() - 1;
  // Tokens and distinct texts after the even windows, and after all.
  double tokens[2] = {}, distinct[2] = {};
  std::size_t n = 0, d = 0, sampled = 0;
  for (std::size_t pass = 0; pass < 2; ++pass) {
    for (std::size_t w = pass; w < windows; w += 2) {
      std::size_t at = size * w / windows;
      if (at > 0) {  // from the token after the one the window starts in
        const void* space = std::memchr(all.data() + at, ' ', size - at);
        if (space == nullptr) continue;
        at = static_cast<std::size_t>(static_cast<const char*>(space) - all.data());
      }
      const std::size_t end = std::min(size, at + window);
      std::size_t position = at;
      for (std::string_view t; position < end && d * 2 < seen.size() && !(t = getstr(all, position)).empty();) {
        ++n;
        const std::uint32_t h = SampleKey(key, t);
        for (std::size_t i = h * kTextHashMul >> 40 & mask;; i = (i + 1) & mask) {
          if (seen[i] == h) break;
          if (seen[i] == 0) {
            seen[i] = h;
            ++d;
            break;
          }
        }
      }
      sampled += position - at;  // a token may run past the window
    }
    tokens[pass] = static_cast<double>(n);
    distinct[pass] = static_cast<double>(d);
  }
  if (n == 0 || sampled == 0) return 0;
  if (sampled >= size) return d;  // the sample is the corpus
  const double all_tokens = static_cast<double>(n) * static_cast<double>(size) / static_cast<double>(sampled);
  // The rate at which new texts come, distinct ~ tokens^rate, from half the
  // windows to all. Where nearly every text is new it holds over the whole
  // corpus (a list of distinct words, say); where they repeat, it falls
  // further over the corpus than a sample can show (Zipf's law), and 60% of
  // the estimate is taken (what the zipf corpora of 1 to 100 MB hold, 59 to
  // 95% of it); the table grows past it where it must.
  const double rate =
      tokens[1] > tokens[0] && distinct[0] > 0
          ? std::clamp(std::log(distinct[1] / distinct[0]) / std::log(tokens[1] / tokens[0]), 0.0, 1.0)
          : 1.0;
  double estimate = distinct[1] * std::pow(all_tokens / tokens[1], rate);
  // A small table is taken whole: growing it once more, all the workers
  // stopped and started again, costs more than its memory (the 1 MB book's
  // interning, 17,809 words on 7 workers: 2.9 ms with the 60%, 2.0 with
  // the whole estimate, against its slots' 0.5 MB).
  const double slot_bytes = estimate * (kHeadedSlotBytes * 10.0 / 7.0);
  if (rate < 0.95 && slot_bytes >= static_cast<double>(kZeroByPagesFrom)) estimate *= 0.6;
  return static_cast<std::size_t>(std::clamp(estimate, distinct[1], all_tokens));
}

BuildPlan PlanBuild(std::size_t corpus_bytes, unsigned threads) {
  BuildPlan plan;
  const std::size_t useful = corpus_bytes / kBytesPerWorker;
  plan.threads = static_cast<unsigned>(std::clamp<std::size_t>(useful, 1, threads < 1 ? 1 : threads));
  // A few pieces per worker even out their speeds; pieces of at most 8 MiB
  // keep a slow one from holding the rest up.
  plan.piece_bytes = plan.threads == 1 ? corpus_bytes + 1
                                       : std::clamp<std::size_t>(corpus_bytes / (plan.threads * 8), 64 << 10, 8 << 20);
  plan.bucket_records = 8192;
  plan.sample_bytes = std::clamp(corpus_bytes / 32, kSampleBytes / 2, kSampleBytes);
  return plan;
}

std::vector<TokenPiece> InternCorpus(Corpus& corpus, WordTable& table, const BuildPlan& plan) {
  // Eight zero bytes after the corpus: a token's first eight bytes can be
  // read in one load, however near the end it lies.
  const std::size_t size = corpus.bytes.size();
  corpus.bytes.resize_zeroed(size + kCorpusPad);
  corpus.bytes.resize_for_overwrite(size);
  std::vector<TokenPiece> pieces = CutPieces(corpus, plan.piece_bytes);
  const unsigned workers = plan.threads < 1 ? 1 : plan.threads;
  // The table is sized from a sample of the corpus, with a margin; it grows
  // past that where the sample was wrong.
  const std::size_t estimate = EstimateWords(corpus, plan.sample_bytes, plan.keys.text);
  AddWorkers(table, workers, estimate + estimate / 8);
  std::vector<WordCursor> cursors(workers);
  for (unsigned w = 0; w < workers; ++w) {
    cursors[w].strain_share = kStrainBound / workers;
    cursors[w].take = workers == 1 ? 1 : kIdBlock;
    cursors[w].arena = &table.words.arenas[w];
  }
  for (TokenPiece& piece : pieces) {
    piece.ids.reserve((piece.end - piece.begin) / 2 + 2);
    // A piece this large (one worker's whole corpus) fills its ids in large
    // pages: a fault per 2 MiB rather than per 4 KiB, and at most one large
    // page's room unused at its end.
    const std::size_t bytes = piece.ids.capacity() * sizeof(WordId);
    if (bytes >= kLargePageIds) AdviseHugePages(piece.ids.data(), bytes);
  }
  // Rounds: each goes until every piece is done, or the table is full or
  // flooded; between rounds a full table grows (MoreWords), a flooded one
  // moves to SipHash, and the pieces go on where they stopped.
  const bool give_back = size >= kGiveBackCorpus && pieces.size() > 1;
  std::vector<std::size_t> pending(pieces.size());
  for (std::size_t i = 0; i < pending.size(); ++i) pending[i] = i;
  while (!pending.empty()) {
    ForEachPiece(workers, pending.size(), [&](unsigned worker, std::size_t i) {
      TokenPiece& piece = pieces[pending[i]];
      // A piece interned is not read again (the table holds its own copy of
      // every text): on a large corpus its bytes go back to the system as it
      // ends, so that the corpus and its ids do not stand whole side by side
      // (the one piece of a corpus ends with interning, and its memory then
      // goes to the dealing whole).
      // A token's one load of eight bytes may reach into the next piece, and
      // takes no byte past the token's end.
      if (InternPiece(piece, corpus, table, cursors[worker]) && give_back)
        GiveBackPages(corpus.bytes.data() + piece.begin, piece.end - piece.begin);
    });
    std::erase_if(pending, [&](std::size_t i) { return pieces[i].done; });
    if (!pending.empty()) GrowWordIndex(table, table.full.load() ? MoreWords(pieces, table.handed.load(), plan.interned_before) : 1, workers);
  }
  for (WordCursor& cursor : cursors) {
    table.words.has_line_feed |= cursor.line_feed;
    table.strain += cursor.strain;
    ReleaseIds(table, cursor);
  }
  InternWord(table, kEndText);
  // Pages given back would come again in small pages only; a corpus that
  // kept them is emptied, its memory kept for the dealing.
  if (give_back)
    corpus.bytes.clear_and_free();
  else
    corpus.bytes.resize_for_overwrite(0);
  corpus.body_ends.clear_and_free();
  return pieces;
}
