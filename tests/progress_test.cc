/*
 * Checks the text of the one-line progress display against a table of cases. A case pairs a
 * hand-filled ProgressView with a width, and ComposeProgressLine must give the expected text or
 * report that nothing fits. Cases repeat one view at an exact fit and one column less, so they pin
 * down which item is dropped first.
 */
#include "common/progress.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using Phase = ProgressView::Phase;

// Leaves phase at its default, which the cases rely on to get "reading". A total of 0 stands for
// an unknown size: the line then has neither "of ... MB" nor a percentage.
ProgressView Reading(std::size_t files, std::size_t bytes, std::size_t total) {
  ProgressView v;
  v.files = files;
  v.bytes = bytes;
  v.total = total;
  return v;
}

}  // namespace

TEST(ProgressLine, CutToTheWidthByWholeItems) {
  ProgressView building;
  building.phase = Phase::kBuilding;
  building.stage = "counting";
  ProgressView drawing;
  drawing.phase = Phase::kDrawing;
  drawing.texts = 812;
  drawing.most = 10000;
  drawing.longest = 7;
  drawing.numlines = 1500;
  ProgressView windows = Reading(1, 3'000'000'000, 0);
  windows.windows = 41;
  ProgressView batches = building;
  batches.stage = "counting in batches";
  batches.batches = 12;
  batches.all_batches = 65;
  // Still carries longest = 7 from the copy, yet the line must be just "drawing" while texts is 0.
  ProgressView starting = drawing;
  starting.texts = 0;
  const ProgressView one = Reading(1, 43'200'000, 120'000'000);
  const struct {
    const char* name;
    ProgressView view;
    // An exact fit counts: the 38-character line is whole at 38 and loses "1 file" at 37.
    int room;
    const char* want;  // nullptr: no line
  } cases[] = {
      {"sized", one, 79, "reading: 1 file, 43.2 of 120.0 MB, 36%"},
      {"sized", one, 38, "reading: 1 file, 43.2 of 120.0 MB, 36%"},
      {"sized", one, 37, "reading: 43.2 of 120.0 MB, 36%"},
      {"sized", one, 30, "reading: 43.2 of 120.0 MB, 36%"},
      {"sized", one, 29, "reading: 36%"},
      {"sized", one, 12, "reading: 36%"},
      {"sized", one, 11, "reading"},
      {"sized", one, 7, "reading"},
      {"sized", one, 6, nullptr},
      {"sized", one, 0, nullptr},
      {"grown past its size", Reading(1, 130'000'000, 120'000'000), 79, "reading: 1 file, 130.0 of 120.0 MB, 100%"},
      {"no size", Reading(2, 43'200'000, 0), 79, "reading: 2 files, 43.2 MB"},
      {"no size", Reading(2, 43'200'000, 0), 19, "reading: 43.2 MB"},
      {"nothing yet", Reading(0, 0, 0), 79, "reading: 0 files, 0.0 MB"},
      {"building", building, 79, "building: counting"},
      {"building", building, 17, "building"},
      {"building", building, 7, nullptr},
      {"windows", windows, 79, "reading: 1 file, 3000.0 MB, 41 windows"},
      {"windows", windows, 30, "reading: 3000.0 MB, 41 windows"},
      {"batches", batches, 79, "building: counting in batches, 12 of 65 batches"},
      {"batches", batches, 40, "building: 12 of 65 batches"},
      {"drawing", drawing, 79, "drawing: 812 of 10000 texts, longest 7 of 1500 lines"},
      {"drawing", drawing, 51, "drawing: 812 of 10000 texts"},
      {"drawing", drawing, 26, "drawing"},
      {"before the first text", starting, 79, "drawing"},
  };
  for (const auto& c : cases) {
    char line[kProgressLineBytes];
    const bool drawn = ComposeProgressLine(c.view, c.room, line);
    const std::string where = std::string(c.name) + " in " + std::to_string(c.room) + " columns";
    if (c.want == nullptr) {
      EXPECT_FALSE(drawn) << where << ": " << line;
      continue;
    }
    // Stops the test here, since line is read as a string next and holds a text only if one was
    // drawn.
    ASSERT_TRUE(drawn) << where;
    EXPECT_EQ(c.want, std::string(line)) << where;
  }
}
