// The second order's counting, as a test reaches it: whole trios of one
// bucket counted by sorting them and filed into the model's store, as the
// build counts and files every bucket.
#pragma once

#include <cstddef>

#include "common/arena.h"
#include "common/hash.h"
#include "second_order/pairs.h"

struct Trio {
  WordId w1, w2, w3;
};

// Counts bucket b's records (in corpus order, each dealt to b by
// pairs.dealt) and files its contexts into pairs, whose runs and buckets
// are made: a context of one third word, said once, holds it; the longer
// lists lie in the bucket's store, and the contexts after them, grouped by
// first word and sorted by second, each first word's run in pairs.runs.
// The store takes the records' memory, which the caller's array keeps as
// long as pairs.
void SortAndFileTrios(SecondOrder& pairs, std::size_t b, PodView<Trio>& records, const HashKeys& keys);
