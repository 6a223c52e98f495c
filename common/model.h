// The model that drawing reads: the words, and the lists of the chain order
// the program builds. It is made whole by the build (common/build.h) and
// never changed after; drawing takes it const. Nothing in it is atomic and
// nothing of the build (word slots, counting tables, cursors) is left in it.
#pragma once

#include <memory>
#include <vector>

#include "common/succ.h"
#include "common/words.h"

// gabblor2's pair contexts (second_order/pairs.h). Common code holds them
// without knowing their type: the code that makes them gives the deleter.
struct SecondOrder;
using SecondOrderStore = std::unique_ptr<SecondOrder, void (*)(SecondOrder*)>;

struct Model {
  std::vector<Block> blocks;  // memory lent to the lists below
  Words words;
  FirstOrder succ;                          // gabblor1's successor lists; empty in gabblor2
  SecondOrderStore pairs{nullptr, nullptr};  // gabblor2's pair contexts; none in gabblor1
};
