#include "common/count.h"

#include <algorithm>

namespace {

// The guard: a table whose probes pass its budget moves to SipHash, once.
bool OverBudget(const CountTable& table) {
  return !table.moved && static_cast<std::int64_t>(table.probes) > table.budget;
}

// Places every key of `from` into a fresh array of 2^bits slots; false,
// with the array half filled, when the guard stops it.
bool PlaceAll(CountTable& table, const PodVec<CountSlot>& from, unsigned bits) {
  table.slots.resize_for_overwrite(std::size_t{1} << bits);
  for (CountSlot& s : table.slots) s.key = kFreeKey;
  table.bits = bits;
  for (const CountSlot& s : from)
    if (s.key != kFreeKey) {
      ProbeCount(table, s.key) = s;
      if (OverBudget(table)) return false;
    }
  return true;
}

void Rehash(CountTable& table, unsigned bits) {
  PodVec<CountSlot> old = std::move(table.slots);
  if (!PlaceAll(table, old, bits)) {
    table.moved = true;
    PlaceAll(table, old, bits);
  }
}

}  // namespace

void ResetCountTable(CountTable& table, std::size_t expected, const HashKeys& keys) {
  unsigned bits = 6;
  while ((std::size_t{1} << bits) * 7 < expected * 10) ++bits;
  table.used = 0;
  table.mul = keys.count;
  table.sip = keys.ids;
  table.moved = false;
  table.probes = 0;
  table.budget = kProbeMargin;
  // Buckets come one after another, and fresh memory for each would cost
  // the system's zeroing.
  table.slots.resize_for_overwrite(std::size_t{1} << bits);
  for (CountSlot& s : table.slots) s.key = kFreeKey;
  table.bits = bits;
}

CountSlot& MoveToSipHash(CountTable& table, std::uint64_t key) {
  table.moved = true;
  Rehash(table, table.bits);
  return ProbeCount(table, key);
}

void GrowCountTable(CountTable& table) { Rehash(table, table.bits + 1); }

void ResetBucketCounts(BucketCounts& counts, std::size_t records, const HashKeys& keys) {
  // As many keys as records at most: the tables of a bucket of the usual
  // size never grow; a busy bucket's grow as it needs.
  const std::size_t expected = std::min(records, kCountTableStart);
  ResetCountTable(counts.owners, expected, keys);
  ResetCountTable(counts.entries_of, expected, keys);
  counts.owner_keys.clear();
  counts.entries.resize_for_overwrite(0);
}
