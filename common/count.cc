#include "common/count.h"

namespace {

void Rehash(CountTable& table, unsigned bits) {
  PodVec<CountSlot> old = std::move(table.slots);
  table.slots.resize_for_overwrite(std::size_t{1} << bits);
  for (CountSlot& s : table.slots) s.key = kFreeKey;
  table.bits = bits;
  for (const CountSlot& s : old)
    if (s.key != kFreeKey) {
      ProbeCount(table, s.key) = s;
    }
}

}  // namespace

void ResetCountTable(CountTable& table, std::size_t expected) {
  unsigned bits = 6;
  while ((std::size_t{1} << bits) * 7 < expected * 10) ++bits;
  table.used = 0;
  // The memory of the largest table so far is kept: buckets come one after
  // another, and fresh memory for each would cost the system's zeroing.
  table.slots.resize_for_overwrite(std::size_t{1} << bits);
  for (CountSlot& s : table.slots) s.key = kFreeKey;
  table.bits = bits;
}

void CountAdded(CountTable& table) {
  if (++table.used * 10 > table.slots.size() * 7) Rehash(table, table.bits + 1);
}
