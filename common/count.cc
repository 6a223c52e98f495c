#include "common/count.h"

#include <algorithm>

namespace {

// The guard: a table whose probes pass its budget moves to SipHash, once.
template <class Key>
bool OverBudget(const CountTableOf<Key>& table) {
  return !table.moved && static_cast<std::int64_t>(table.probes) > table.budget;
}

// Places every key of `from` into a fresh array of 2^bits slots; false,
// with the array half filled, when the guard stops it.
template <class Key>
bool PlaceAll(CountTableOf<Key>& table, const PodArray<CountSlotOf<Key>>& from, unsigned bits) {
  table.slots.resize_for_overwrite(std::size_t{1} << bits);
  // A grown table is fresh memory, read at random: in large pages its
  // first touches cost a fault per 2 MiB rather than per 4 KiB, and its
  // probes miss the address cache less.
  AdviseHugePages(table.slots.data(), table.slots.size() * sizeof(CountSlotOf<Key>));
  for (CountSlotOf<Key>& s : table.slots) s.key = kFreeKeyOf<Key>;
  table.bits = bits;
  for (const CountSlotOf<Key>& s : from)
    if (s.key != kFreeKeyOf<Key>) {
      ProbeCount(table, Key{s.key}) = s;
      if (OverBudget(table)) return false;
    }
  return true;
}

template <class Key>
void Rehash(CountTableOf<Key>& table, unsigned bits) {
  PodArray<CountSlotOf<Key>> old = std::move(table.slots);
  if (!PlaceAll(table, old, bits)) {
    table.moved = true;
    PlaceAll(table, old, bits);
  }
}

}  // namespace

template <class Key>
void ResetCountTable(CountTableOf<Key>& table, std::size_t expected, const HashKeys& keys) {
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
  for (CountSlotOf<Key>& s : table.slots) s.key = kFreeKeyOf<Key>;
  table.bits = bits;
}

template <class Key>
CountSlotOf<Key>& MoveToSipHash(CountTableOf<Key>& table, Key key) {
  table.moved = true;
  Rehash(table, table.bits);
  return ProbeCount(table, key);
}

template <class Key>
void GrowCountTable(CountTableOf<Key>& table) {
  Rehash(table, table.bits + 1);
}

template void ResetCountTable(CountTableOf<std::uint64_t>&, std::size_t, const HashKeys&);
template void ResetCountTable(CountTableOf<std::uint32_t>&, std::size_t, const HashKeys&);
template CountSlotOf<std::uint64_t>& MoveToSipHash(CountTableOf<std::uint64_t>&, std::uint64_t);
template CountSlotOf<std::uint32_t>& MoveToSipHash(CountTableOf<std::uint32_t>&, std::uint32_t);
template void GrowCountTable(CountTableOf<std::uint64_t>&);
template void GrowCountTable(CountTableOf<std::uint32_t>&);

void ResetBucketCounts(BucketCounts& counts, std::size_t records, const HashKeys& keys, std::size_t owner_slots) {
  // As many keys as records at most; a busy bucket's tables grow as it
  // needs.
  auto expected = [&](std::size_t keys_before, std::size_t first_guess) {
    double guess = static_cast<double>(first_guess);
    if (counts.records > 0)
      guess = static_cast<double>(records) * static_cast<double>(keys_before) / static_cast<double>(counts.records) * 1.5;
    const std::size_t cap = std::min(records, kCountTableStart);
    return guess >= static_cast<double>(cap) ? cap : static_cast<std::size_t>(guess);
  };
  if (owner_slots > 0) {
    counts.owner_numbers.resize_for_overwrite(owner_slots);
    std::fill(counts.owner_numbers.begin(), counts.owner_numbers.end(), kNone);
    ResetCountTable(counts.short_entries, expected(counts.entries.size(), records), keys);
  } else {
    ResetCountTable(counts.owners, expected(counts.owner_keys.size(), records / 8), keys);
    ResetCountTable(counts.entries_of, expected(counts.entries.size(), records), keys);
  }
  counts.all_ones_entry = kNone;
  counts.records = records;
  counts.owner_keys.clear();
  counts.entries.resize_for_overwrite(0);
}

void TrimBucketCounts(BucketCounts& counts) {
  auto trim = [](auto& array, std::size_t bytes_each) {
    if (array.capacity() * bytes_each > kKeptCountBytes && array.capacity() > 2 * array.size()) array.shrink_to_fit();
  };
  trim(counts.owners.slots, sizeof(CountSlot));
  trim(counts.entries_of.slots, sizeof(CountSlot));
  trim(counts.short_entries.slots, sizeof(CountSlotOf<std::uint32_t>));
  trim(counts.entries, sizeof(Prob));
  trim(counts.owner_keys, sizeof(std::uint64_t));
}
