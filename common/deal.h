// The partition stage: the token stream cut into the chain order's records
// (pairs or triples of ids) and the records dealt into buckets by the hash
// of their first word, so that each bucket can be counted alone, in a table
// that fits a core's cache.
//
// Order is what makes the result exact: a bucket holds its records in
// corpus order (piece by piece, each piece in its own order), so counting a
// bucket from its start meets every key first where the corpus does, and
// every list comes out in order of first occurrence, for any number of
// workers.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "common/hash.h"
#include "common/intern.h"
#include "common/threads.h"

// Where the token stream stands at a piece's start: the last two words of
// the body it is in (w2 the last) and how many tokens of that body came
// before, at most 2.
struct ChainState {
  WordId w1 = kNone;
  WordId w2 = kNone;
  unsigned n = 0;
};

// The state after ids, from the state before them.
inline ChainState AdvanceState(ChainState state, std::span<const WordId> ids) {
  // Only the tail matters: back to the last body end, two tokens at most.
  WordId last[2] = {kNone, kNone};
  unsigned seen = 0;
  bool body_end = false;
  for (std::size_t i = ids.size(); i-- > 0 && seen < 2;) {
    if (ids[i] == kBodyEnd) {
      body_end = true;
      break;
    }
    last[seen++] = ids[i];
  }
  if (body_end || seen == 2) state = ChainState{};  // the state before ids no longer matters
  for (unsigned k = seen; k-- > 0;) {
    state.w1 = state.w2;
    state.w2 = last[k];
    state.n = state.n < 2 ? state.n + 1 : 2;
  }
  return state;
}

// The state at each piece's start, from the state before the first.
inline std::vector<ChainState> EntryStates(const std::vector<TokenPiece>& pieces, ChainState state = {}) {
  std::vector<ChainState> states(pieces.size());
  for (std::size_t p = 0; p < pieces.size(); ++p) {
    states[p] = state;
    state = AdvanceState(state, std::span<const WordId>(pieces[p].ids.data(), pieces[p].ids.size()));
  }
  return states;
}

// The start token and the end word, which a chain's records begin and end
// each body with.
struct ChainEnds {
  WordId start = kNone;
  WordId end = kNone;
};

// Records dealt into 2^bits buckets, each in corpus order. The buckets lie
// side by side in one block, which owns them, each a view with the room
// its codec asks for: where the codec lays the counted lists out in their
// records' memory (Codec::kListsInPlace), the model keeps the block.
template <class Record>
struct Partition {
  unsigned bits = 0;
  PodArray<char> block;
  std::vector<PodView<Record>> buckets;
  PodArray<char> spare;  // memory the dealing no longer needs, for the lists
};

// Records kept in their buckets as they were cut (R, a pair or triple),
// dealt by their first word.
template <class R>
struct WholeRecords {
  using Record = R;
  using Stored = R;
  static constexpr bool kPacked = false;
  static constexpr bool kListsInPlace = true;
  static constexpr bool kShortKeys = false;  // a record is not keyed by 32 bits of its own
  DealtBuckets dealt;
  static bool Fits(const DealtBuckets&) { return true; }
  // The bytes of a bucket of n records: its lists are made in its records'
  // memory, which holds them.
  static std::size_t Room(std::size_t n) { return n * sizeof(Stored); }
  std::size_t BucketOf(const Record& r) const { return dealt.Of(r.w1); }
  // The bucket of r, and r as the bucket stores it.
  std::size_t Deal(const Record& r, Stored& out) const {
    out = r;
    return BucketOf(r);
  }
  // A record of bucket b, as it was cut.
  Record Unpack(const Stored& s, std::size_t) const { return s; }
};

// What a packed record keeps of its first word: the bits of the dealing's
// product below the bucket's (`rest` of them). The bucket names the others,
// and the product, one to one on the ids, names the word again.
struct PackedFirstWord {
  DealtBuckets dealt;
  std::uint64_t inverse = 1, mask = 0;
  unsigned rest = 0;
  PackedFirstWord() = default;
  explicit PackedFirstWord(const DealtBuckets& d)
      : dealt(d), inverse(InverseOfOdd(d.key)), mask(d.Mask()), rest(d.width - d.bits) {}
  // w1's bucket; `low` gets the bits a record keeps.
  std::size_t Keep(WordId w1, std::uint64_t& low) const {
    const std::uint64_t h = dealt.Product(w1);
    low = h & ((std::uint64_t{1} << rest) - 1);
    return static_cast<std::size_t>(h >> rest);
  }
  WordId FirstWord(std::size_t b, std::uint64_t low) const {
    return static_cast<WordId>((((std::uint64_t{b} << rest) | low) * inverse) & mask);
  }
};

// At most 2^14 buckets: more would scatter every record of the dealing to
// one of more places than a core's cache keeps lines for, and the table of
// where each piece's records go would grow with them; a corpus larger than
// that has larger buckets.
inline unsigned BucketBits(std::uint64_t records, std::size_t per_bucket) {
  unsigned bits = 0;
  while (bits < 14 && (records >> bits) > per_bucket) ++bits;
  return bits;
}

// Ids cut at a time: their records stay in a core's cache between the cut
// and the dealing.
inline constexpr std::size_t kCutIds = std::size_t{1} << 11;

// Cuts piece p, kCutIds ids at a time, into the worker's scratch
// (Order::CutRecords) and hands each run of records to use(records).
template <class Order, class Use>
void CutPiece(const TokenPiece& piece, ChainState state, const ChainEnds& ends,
              PodArray<typename Order::Record>& scratch, Use use) {
  for (std::size_t from = 0; from < piece.ids.size(); from += kCutIds) {
    const std::span<const WordId> ids(piece.ids.data() + from, std::min(kCutIds, piece.ids.size() - from));
    Order::CutRecords(ends, state, ids, scratch);
    use(scratch);
    state = AdvanceState(state, ids);
  }
}

// The partition's block, made or taken from `used`, and each bucket b's
// place in it, sizes[b] records in room for the codec's lists. Buckets
// whose lists are laid out elsewhere lie busiest first.
template <class Codec>
void PlaceBuckets(Partition<typename Codec::Stored>& out, const std::vector<std::size_t>& sizes,
                  PodArray<char>& used) {
  using Stored = typename Codec::Stored;
  const std::size_t nb = sizes.size();
  auto room = [&](std::size_t b) { return RoomInBlock(Codec::Room(sizes[b])); };
  std::size_t bytes = 0;
  for (std::size_t b = 0; b < nb; ++b) bytes += room(b);
  // Records that leave their memory once counted come in small pages,
  // which fault in only as they are written, while the ids dealt go back to
  // the system: in large pages the whole block would come at the first
  // records, beside all the ids. Memory used before is written again.
  if (!Codec::kListsInPlace && used.capacity() == 0)
    out.block = NewBlock(bytes, false);
  else
    out.block = ReuseAsBlock(std::move(used), bytes);
  std::vector<std::size_t> order(nb);
  for (std::size_t b = 0; b < nb; ++b) order[b] = b;
  if (!Codec::kListsInPlace)
    std::stable_sort(order.begin(), order.end(), [&](std::size_t x, std::size_t y) { return sizes[x] > sizes[y]; });
  out.buckets.resize(nb);
  char* at = out.block.data();
  for (const std::size_t b : order) {
    out.buckets[b] = PodView<Stored>(reinterpret_cast<Stored*>(at), sizes[b], room(b) / sizeof(Stored));
    at += room(b);
  }
}

// Cuts every piece into the order's records and deals them into the
// codec's buckets by their first word (Codec::Deal), stored as the codec
// stores them, in a block made of `used`'s memory (emptied; the pages it
// has are written again rather than fresh ones made); frees the pieces'
// ids. Buckets whose lists are laid out elsewhere (not
// Codec::kListsInPlace) lie in the block busiest first, the order they are
// counted in, so that the block's memory goes back to the system about in
// its own order as they are counted.
// Each pass over a piece cuts it into its worker's scratch, a few thousand
// ids at a time, and reads the records from there: the first pass counts
// where they go, the second places them. The records are cut twice rather
// than kept, so that those of all pieces never stand beside the buckets.
// The table of where each piece's records go costs pieces x 2^bits x 8
// bytes.
// `state` is where the token stream stands before the first piece.
template <class Order, class Codec>
Partition<typename Codec::Stored> DealRecords(std::vector<TokenPiece>& pieces, const ChainEnds& ends,
                                              const BuildPlan& plan, const Codec& codec, PodArray<char>& used,
                                              ChainState state = {}) {
  using Record = typename Order::Record;
  using Stored = typename Codec::Stored;
  const std::vector<ChainState> entry = EntryStates(pieces, state);
  Partition<Stored> out;
  out.bits = codec.dealt.bits;
  const std::size_t nb = std::size_t{1} << out.bits;
  std::vector<PodArray<Record>> scratch(plan.threads);  // by worker
  // offsets[p * nb + b]: records of piece p in bucket b; then where they go.
  // Each piece's row is zeroed by the worker that counts it.
  PodArray<std::uint64_t> offsets;
  offsets.resize_for_overwrite(pieces.size() * nb);
  ForEachPiece(plan.threads, pieces.size(), [&](unsigned worker, std::size_t p) {
    std::uint64_t* mine = &offsets[p * nb];
    std::fill(mine, mine + nb, 0);
    CutPiece<Order>(pieces[p], entry[p], ends, scratch[worker], [&](const PodArray<Record>& records) {
      for (const Record& r : records) ++mine[codec.BucketOf(r)];
    });
  });
  // Each bucket's running count over the pieces, row by row (the table is
  // read in its own order).
  std::vector<std::size_t> sizes(nb, 0);
  for (std::size_t p = 0; p < pieces.size(); ++p) {
    std::uint64_t* row = &offsets[p * nb];
    for (std::size_t b = 0; b < nb; ++b) sizes[b] += std::exchange(row[b], sizes[b]);
  }
  PlaceBuckets<Codec>(out, sizes, used);
  // Per worker, where the piece at hand puts its next record in each
  // bucket: one look-up a record, rather than the bucket's and the piece's
  // offset in it.
  std::vector<std::vector<Stored*>> places(plan.threads);
  ForEachPiece(plan.threads, pieces.size(), [&](unsigned worker, std::size_t p) {
    std::vector<Stored*>& next = places[worker];
    next.resize(nb);
    for (std::size_t b = 0; b < nb; ++b) next[b] = out.buckets[b].data() + offsets[p * nb + b];
    CutPiece<Order>(pieces[p], entry[p], ends, scratch[worker], [&](const PodArray<Record>& records) {
      for (const Record& r : records) {
        Stored stored;
        const std::size_t b = codec.Deal(r, stored);
        *next[b]++ = stored;
      }
    });
    // A piece's ids are a block of their own: given back now, they make
    // room for the records that the pieces after it fill in. The ids of a
    // corpus of one piece, their pages made already, are kept for the
    // lists, where they are not made in the records' memory.
    if (!Codec::kListsInPlace && pieces.size() == 1)
      out.spare = pieces[p].ids.template take_as<char>();
    else
      pieces[p].ids.clear_and_free();
  });
  return out;
}
