// The count stage's last step for the second order: a counted bucket's
// contexts made into the bucket's own index (second_order/pairs.h).
#pragma once

#include <cstdint>
#include <vector>

#include "common/hash.h"
#include "common/layout.h"
#include "second_order/pairs.h"

// Makes bucket's NWords from its contexts (owner_keys[c] the pair of
// context c, KeyOf(w1, w2)), whose lists lie laid out in its thirds at
// spans[c]: a context of one third word takes it in, and the thirds keep
// only the longer lists. The index is placed by the fast slot hash, and
// again by SipHash should its probes pass the guard's bound (common/hash.h);
// returns the slots it looked at.
std::uint64_t IndexContexts(ContextBucket& bucket, const HashKeys& keys, const std::vector<std::uint64_t>& owner_keys,
                            const std::vector<ListSpan>& spans);
