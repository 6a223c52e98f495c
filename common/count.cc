#include "common/count.h"

#include <algorithm>

namespace {

void Rehash(CountTable& table, unsigned bits) {
  PodVec<CountSlot> old = std::move(table.slots);
  table.slots.resize_for_overwrite(std::size_t{1} << bits);
  for (CountSlot& s : table.slots) s.key = kFreeKey;
  table.bits = bits;
  for (const CountSlot& s : old)
    if (s.key != kFreeKey) ProbeCount(table, s.key) = s;
}

}  // namespace

void ResetCountTable(CountTable& table, std::size_t expected) {
  unsigned bits = 6;
  while ((std::size_t{1} << bits) * 7 < expected * 10) ++bits;
  table.used = 0;
  // Buckets come one after another, and fresh memory for each would cost
  // the system's zeroing.
  table.slots.resize_for_overwrite(std::size_t{1} << bits);
  for (CountSlot& s : table.slots) s.key = kFreeKey;
  table.bits = bits;
}

std::uint32_t InternKey(CountTable& table, std::uint64_t key, std::uint32_t fresh, bool& added) {
  CountSlot& slot = ProbeCount(table, key);
  added = slot.key == kFreeKey;
  if (!added) return slot.value;
  slot = CountSlot{key, fresh};
  if (++table.used * 10 > table.slots.size() * 7) Rehash(table, table.bits + 1);
  return fresh;
}

void ResetBucketCounts(BucketCounts& counts, std::size_t records) {
  // As many keys as records at most: the tables of a bucket of the usual
  // size never grow; a busy bucket's grow as it needs.
  const std::size_t expected = std::min(records, kCountTableStart);
  ResetCountTable(counts.owners, expected);
  ResetCountTable(counts.entries_of, expected);
  counts.owner_keys.clear();
  counts.entries.resize_for_overwrite(0);
}
