// The count stage's last step for the second order: a counted bucket's
// contexts filed into the model (second_order/pairs.h).
#pragma once

#include <cstdint>
#include <vector>

#include "common/build.h"
#include "common/layout.h"
#include "second_order/pairs.h"

// Files bucket b's contexts into pairs: owner_keys[c] is context c's pair,
// KeyOf(w1, w2), and its third words lie laid out in `lists` at spans[c],
// contexts in order of first occurrence. A context of one third word takes
// it in; the longer lists stay, moved down, and the contexts follow them in
// the same memory, grouped by first word and sorted by second, each first
// word's run filed in pairs.runs. Takes lists' memory; uses scratch's
// scratch, numbers, cursor and spare.
void IndexContexts(SecondOrder& pairs, std::size_t b, PodView<Successor>& lists,
                   const std::vector<std::uint64_t>& owner_keys, const std::vector<ListSpan>& spans,
                   CountedBucket& scratch);
