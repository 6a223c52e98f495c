#include "common/stages.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "common/budget.h"

namespace {

// The lines the build's report adds for the memory: the budget, with and
// without a limit, and the spill; nothing at all with the report off.
TEST(Stages, BudgetAndSpillLines) {
  unsetenv("GABBLOR_STAGES");
  StartStages();
  testing::internal::CaptureStderr();
  ReportBudget({std::uint64_t{3} << 30, "cgroup memory.max"});
  ReportSpill(1, 2, 3, 4, 5);
  EXPECT_EQ("", testing::internal::GetCapturedStderr()) << "the report is off";
  setenv("GABBLOR_STAGES", "1", 1);
  StartStages();
  testing::internal::CaptureStderr();
  ReportBudget({std::uint64_t{3} << 30, "cgroup memory.max"});
  ReportBudget({kUnboundedMemory, "none: a small corpus"});
  ReportSpill(12, 3, 123456789, 130000000, 190000000);
  EXPECT_EQ(
      "gabblor1: budget 3221225472 bytes (3.0 GiB), from cgroup memory.max\n"
      "gabblor1: budget none: a small corpus\n"
      "gabblor1: spill 12 windows, 3 batches, 123456789 bytes (predicted 130000000), scratch peak predicted "
      "190000000 bytes\n",
      testing::internal::GetCapturedStderr());
  unsetenv("GABBLOR_STAGES");
  StartStages();
}

}  // namespace
