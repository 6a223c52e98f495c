/*
 * Tests how a memory budget is read and chosen: sizes as text, sizes in messages, the environment
 * variable, and the default worked out from the system's files and the process's limits. The
 * default's tests never read the machine's own files: each case writes a small Tree under a
 * temporary folder, passes its root to DefaultMemoryBudget, and compares both the bytes and the
 * name of the source that set them. The last test feeds the same reader random content.
 */
#include "common/budget.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kK = 1024, kM = kK << 10, kG = kM << 10, kT = kG << 10;

// The accepted and refused sizes meet at 2^64: 16777215T is 2^64 - 2^40 and fits, while 16777216T
// is 2^24 * 2^40 and 17179869184G is 2^34 * 2^30, both exactly 2^64. Zero is refused with or
// without a unit, as are signs, blanks, fractions and any unit longer than one letter.
TEST(MemorySize, TakesBytesAndPowersOf1024Only) {
  const struct {
    const char* text;
    bool ok;
    std::uint64_t bytes;
  } cases[] = {
      {"1", true, 1},
      {"4096", true, 4096},
      {"1K", true, kK},
      {"1k", true, kK},
      {"512M", true, 512 * kM},
      {"512m", true, 512 * kM},
      {"3G", true, 3 * kG},
      {"2T", true, 2 * kT},
      {"007", true, 7},
      {"18446744073709551615", true, UINT64_MAX},
      {"16777215T", true, 16777215 * kT},
      {"16777216T", false, 0},             // 2^64: one past the most
      {"18446744073709551616", false, 0},  // likewise, in bytes
      {"17179869184G", false, 0},
      {"0", false, 0},
      {"0K", false, 0},
      {"", false, 0},
      {"K", false, 0},
      {"-1", false, 0},
      {"+1", false, 0},
      {" 1", false, 0},
      {"1 ", false, 0},
      {"1 K", false, 0},
      {"1KB", false, 0},
      {"1KiB", false, 0},
      {"1.5G", false, 0},
      {"1e9", false, 0},
      {"0x10", false, 0},
      {"1P", false, 0},
      {"1B", false, 0},
      {"2GG", false, 0},
  };
  for (const auto& c : cases) {
    // No case expects 12345, so a parse that reports success without storing a value fails. After
    // a refusal the value isn't looked at.
    std::uint64_t bytes = 12345;
    EXPECT_EQ(c.ok, ParseMemorySize(c.text, bytes)) << '"' << c.text << '"';
    if (c.ok) {
      EXPECT_EQ(c.bytes, bytes) << '"' << c.text << '"';
    }
  }
}

// Below 1024 the count is given whole; from there on one decimal is shown, so 1536 / 1024 gives
// 1.5. UINT64_MAX is one byte short of 16 EiB and rounds up to it.
TEST(MemorySize, FormattedForMessages) {
  const struct {
    std::uint64_t bytes;
    const char* text;
  } cases[] = {{0, "0 bytes"},       {1023, "1023 bytes"},   {1024, "1.0 KiB"},       {1536, "1.5 KiB"},
               {3 * kG, "3.0 GiB"},  {5 * kT / 2, "2.5 TiB"}, {UINT64_MAX, "16.0 EiB"}};
  for (const auto& c : cases) EXPECT_EQ(c.text, FormatBytes(c.bytes)) << c.bytes;
}

TEST(MemoryBudget, TheVariableSetsItAndABadValueIsGiven) {
  setenv("GABBLOR_MEMORY", "3G", 1);
  MemoryBudget budget;
  // Starts out non-null, so the null expected after a good value must have been stored by the
  // call.
  const char* bad = "x";
  ASSERT_TRUE(ReadMemoryBudget(budget, &bad));
  EXPECT_EQ(nullptr, bad);
  EXPECT_EQ(3 * kG, budget.bytes);
  EXPECT_STREQ("GABBLOR_MEMORY", budget.source);
  // The blank makes the size unreadable; the call must fail and hand back the variable's text as
  // it stood.
  setenv("GABBLOR_MEMORY", "3 G", 1);
  EXPECT_FALSE(ReadMemoryBudget(budget, &bad));
  EXPECT_STREQ("3 G", bad);
  // With the variable gone the default applies, which here depends on the real machine, so only a
  // budget above zero and another source can be expected.
  unsetenv("GABBLOR_MEMORY");
  ASSERT_TRUE(ReadMemoryBudget(budget, &bad));
  EXPECT_GT(budget.bytes, 0u);
  EXPECT_STRNE("GABBLOR_MEMORY", budget.source);
}

// A root folder holding the files the default reads, as a test writes them.
class Tree {
 public:
  Tree() {
    // A writable array, since mkdtemp puts the name it chose over the X's.
    char name[] = "/tmp/gabblor_budget_XXXXXX";
    root_ = mkdtemp(name);
  }
  ~Tree() { fs::remove_all(root_); }
  // A copy would share the folder, and the first of the two to die would remove it under the
  // other.
  Tree(const Tree&) = delete;
  Tree& operator=(const Tree&) = delete;
  // The path must be relative: joined to root_, an absolute one would replace it and write outside
  // the tree.
  void Put(const std::string& path, const std::string& bytes) const {
    fs::create_directories((root_ / path).parent_path());
    // The stream is a temporary, closed at the end of this statement, so the bytes are in the file
    // before the budget is read.
    std::ofstream(root_ / path, std::ios::binary) << bytes;
  }
  std::string root() const { return root_.string() + "/"; }

 private:
  fs::path root_;
};

// MemFree is smaller than both figures the default may use, so a budget taken from it by mistake
// would show.
constexpr const char* kMemInfo = "MemTotal:       16777216 kB\nMemFree:         1000000 kB\nMemAvailable:   10485760 kB\n";
// The machine's figures above: 10 GiB available, 3/4 of 16 GiB is 12.
constexpr std::uint64_t kAvailable = 10 * kG;

// The proc line comes first, so the reader has to go by the file system type and not take the
// first mount.
constexpr const char* kV2Mount =
    "22 1 0:20 / /proc rw - proc proc rw\n"
    "30 25 0:26 / /sys/fs/cgroup rw,nosuid shared:4 - cgroup2 cgroup2 rw,nsdelegate\n";
// The tmpfs and cpu mounts stand before the memory one: only the controller named in the last
// field tells the right cgroup mount.
constexpr const char* kV1Mount =
    "36 27 0:32 / /sys/fs/cgroup rw,relatime - tmpfs tmpfs rw,mode=755\n"
    "37 36 0:33 / /sys/fs/cgroup/cpu rw,relatime - cgroup cgroup rw,cpu\n"
    "40 36 0:36 / /sys/fs/cgroup/memory rw,relatime - cgroup cgroup rw,memory\n";

std::string Bytes(std::uint64_t n) { return std::to_string(n) + "\n"; }

// Each case: the files of a tree (path to bytes), the process's own
// limits, and the budget and source the default must give.
struct TreeCase {
  const char* name;
  // Files left out matter as much as those given: a missing one must be taken as no information,
  // not as an error.
  std::map<std::string, std::string> files;
  // The address space limit, then the data limit; UINT64_MAX stands for no limit.
  ProcessLimits process;
  std::uint64_t bytes;
  const char* source;
};

// This process's status: 100 MiB mapped, 30 MiB of it data, 50 MiB
// anonymous resident.
constexpr const char* kStatus = "Name:\tgabblor2\nVmSize:\t  102400 kB\nVmData:\t   30720 kB\nRssAnon:\t   51200 kB\n";

// Each case's tree gives its budget and source.
void ExpectDefaults(const std::vector<TreeCase>& cases) {
  for (const TreeCase& c : cases) {
    // A new tree for each case, removed at the end of the round, so no case sees another's files.
    Tree tree;
    for (const auto& [path, bytes] : c.files) tree.Put(path, bytes);
    const MemoryBudget budget = DefaultMemoryBudget(tree.root(), c.process);
    EXPECT_EQ(c.bytes, budget.bytes) << c.name;
    EXPECT_STREQ(c.source, budget.source) << c.name;
  }
}

// The defaults of ProcessLimits, which set no limit: with an empty tree they give
// kUnboundedMemory.
const ProcessLimits kNone;

// The least figure wins and names the source. With 8 GiB in the machine, three quarters are 6 GiB,
// below the 8000000 kB available (about 7.6 GiB), so the total decides; with kMemInfo the 10 GiB
// available are below 12. A cgroup mount without a line naming the process's cgroup adds no limit.
TEST(MemoryBudget, TheDefaultIsTheLeastOfMemoryAndTheProcessLimits) {
  const ProcessLimits none = kNone;
  // Each sets one limit only. What the process already uses comes off it, then kMappingReserve: 2
  // GiB less the 100 MiB of VmSize, or 1 GiB less the 30 MiB of VmData. Without a status file only
  // the reserve comes off.
  const ProcessLimits as{2 * kG, UINT64_MAX}, data{UINT64_MAX, kG};
  ExpectDefaults({
      {"nothing to read", {}, none, kUnboundedMemory, "none"},
      {"a limit and no status", {}, data, kG - kMappingReserve, "RLIMIT_DATA"},
      {"memory available", {{"proc/meminfo", kMemInfo}}, none, kAvailable, "MemAvailable"},
      {"three quarters of the machine",
       {{"proc/meminfo", "MemTotal: 8388608 kB\nMemAvailable: 8000000 kB\n"}},
       none,
       6 * kG,
       "3/4 of MemTotal"},
      {"address space less the mappings", {{"proc/meminfo", kMemInfo}, {"proc/self/status", kStatus}}, as, 2 * kG - 100 * kM - kMappingReserve,
       "RLIMIT_AS"},
      {"data limit less the data", {{"proc/meminfo", kMemInfo}, {"proc/self/status", kStatus}}, data, 1 * kG - 30 * kM - kMappingReserve,
       "RLIMIT_DATA"},
      {"no cgroup line", {{"proc/meminfo", kMemInfo}, {"proc/self/cgroup", ""}, {"proc/self/mountinfo", kV2Mount}},
       none, kAvailable, "MemAvailable"},
  });
}

// Limits are looked for from the process's own cgroup up to the mount point, and the least counts;
// "max" sets none. In the second case the job has no limit but its parent has 1 GiB. Of the 400
// MiB held there, 96 are file cache and 50 this process's own anonymous memory, so 254 belong to
// others and 770 MiB remain. Without a memory.current, as in the first case, the limit stands
// whole.
TEST(MemoryBudget, TheDefaultFollowsACgroupV2Limit) {
  const ProcessLimits none = kNone;
  // The later cases turn mount and cgroup paths into file paths. A mount of /docker/abc takes that
  // part off /docker/abc/inner, so inner's 5 GiB and the top's 4 GiB are both read and 4 wins. In
  // a mount point, \040 is an octal escape for a blank, giving the folder "cg two". A mount at /
  // and a cgroup path ending in a slash must still lead to j/memory.max.
  ExpectDefaults({
      {"v2 limit",
       {{"proc/meminfo", kMemInfo},
        {"proc/self/cgroup", "0::/user/job\n"},
        {"proc/self/mountinfo", kV2Mount},
        {"sys/fs/cgroup/user/job/memory.max", Bytes(2 * kG)}},
       none,
       2 * kG,
       "cgroup memory.max"},
      {"v2 parent's limit the lesser, less what the cgroup holds beside the process",
       {{"proc/meminfo", kMemInfo},
        {"proc/self/cgroup", "0::/user/job\n"},
        {"proc/self/mountinfo", kV2Mount},
        {"proc/self/status", kStatus},
        {"sys/fs/cgroup/user/job/memory.max", "max\n"},
        {"sys/fs/cgroup/user/memory.max", Bytes(1 * kG)},
        {"sys/fs/cgroup/user/memory.current", Bytes(400 * kM)},
        {"sys/fs/cgroup/user/memory.stat", "anon 300\nfile 100663296\nkernel 5\n"},
        {"sys/fs/memory.max", Bytes(kK)}},  // above the mount: never read
       none,
       1 * kG - (400 - 96 - 50) * kM,
       "cgroup memory.max"},
      {"v2 max everywhere",
       {{"proc/meminfo", kMemInfo},
        {"proc/self/cgroup", "0::/job\n"},
        {"proc/self/mountinfo", kV2Mount},
        {"sys/fs/cgroup/job/memory.max", "max\n"}},
       none,
       kAvailable,
       "MemAvailable"},
      {"v2 in a namespace: the top is the container's cgroup",
       {{"proc/self/cgroup", "0::/\n"},
        {"proc/self/mountinfo", "30 25 0:26 / /sys/fs/cgroup rw - cgroup2 cgroup2 rw\n"},
        {"sys/fs/cgroup/memory.max", Bytes(3 * kG)}},
       none,
       3 * kG,
       "cgroup memory.max"},
      {"v2 mounted from a part of the hierarchy",
       {{"proc/self/cgroup", "0::/docker/abc/inner\n"},
        {"proc/self/mountinfo", "30 25 0:26 /docker/abc /sys/fs/cgroup rw - cgroup2 cgroup2 rw\n"},
        {"sys/fs/cgroup/inner/memory.max", Bytes(5 * kG)},
        {"sys/fs/cgroup/memory.max", Bytes(4 * kG)}},
       none,
       4 * kG,
       "cgroup memory.max"},
      {"v2 mount point with a blank",
       {{"proc/self/cgroup", "0::/j\n"},
        {"proc/self/mountinfo", "30 25 0:26 / /cg\\040two rw - cgroup2 cgroup2 rw\n"},
        {"cg two/j/memory.max", Bytes(7 * kM)}},
       none,
       7 * kM,
       "cgroup memory.max"},
      {"v2 mounted at the root",
       {{"proc/self/cgroup", "0::/j/\n"},
        {"proc/self/mountinfo", "30 25 0:26 / / rw - cgroup2 cgroup2 rw\n"},
        {"j/memory.max", Bytes(9 * kM)}},
       none,
       9 * kM,
       "cgroup memory.max"},
  });
}

// In v1 the memory line of the cgroup file counts, not the cpu or 0:: line beside it. The first
// case has a 2 GiB limit of its own but a hierarchical one of 1.5 GiB, which wins; of 300 MiB in
// use, 200 are cache and 50 this process's, so others hold 50 and 1486 MiB remain.
TEST(MemoryBudget, TheDefaultFollowsACgroupV1LimitAndSurvivesGarbage) {
  const ProcessLimits none = kNone;
  // The value near 2^63 is 2^63 - 4096, which v1 shows when no limit is set. With 3 GiB used under
  // a 1 GiB limit the budget must be 0, not a wrapped difference. Unreadable figures, among them
  // one too large for 64 bits, count as absent, so nothing is left to bound the budget; an empty
  // limit file and a cgroup path climbing out through ".." end the same way.
  ExpectDefaults({
      {"v1 limit, the hierarchy's the lesser, less what others hold",
       {{"proc/meminfo", kMemInfo},
        {"proc/self/cgroup", "5:cpu:/\n4:memory:/batch/job\n0::/\n"},
        {"proc/self/status", kStatus},
        {"proc/self/mountinfo", kV1Mount},
        {"sys/fs/cgroup/memory/batch/job/memory.limit_in_bytes", Bytes(2 * kG)},
        {"sys/fs/cgroup/memory/batch/job/memory.usage_in_bytes", Bytes(300 * kM)},
        {"sys/fs/cgroup/memory/batch/job/memory.stat",
         "cache 1\nrss 2\nhierarchical_memory_limit 1610612736\ntotal_cache 209715200\n"}},
       none,
       3 * kG / 2 - (300 - 200 - 50) * kM,
       "cgroup memory.limit_in_bytes"},
      {"v1 with no limit (near 2^63)",
       {{"proc/meminfo", kMemInfo},
        {"proc/self/cgroup", "4:memory:/a\n"},
        {"proc/self/mountinfo", kV1Mount},
        {"sys/fs/cgroup/memory/a/memory.limit_in_bytes", "9223372036854771712\n"},
        {"sys/fs/cgroup/memory/a/memory.stat", "hierarchical_memory_limit 9223372036854771712\n"}},
       none,
       kAvailable,
       "MemAvailable"},
      {"v1 and v2 both, the v1 memory controller's limit",
       {{"proc/self/cgroup", "4:memory:/a\n0::/b\n"},
        {"proc/self/mountinfo",
         std::string(kV1Mount) + "46 36 0:42 / /sys/fs/cgroup/unified rw - cgroup2 cgroup2 rw\n"},
        {"sys/fs/cgroup/memory/a/memory.limit_in_bytes", Bytes(kG)},
        {"sys/fs/cgroup/unified/b/cgroup.procs", "1\n"}},
       none,
       kG,
       "cgroup memory.limit_in_bytes"},
      {"usage past the limit leaves nothing",
       {{"proc/self/cgroup", "0::/j\n"},
        {"proc/self/mountinfo", kV2Mount},
        {"sys/fs/cgroup/j/memory.max", Bytes(kG)},
        {"sys/fs/cgroup/j/memory.current", Bytes(3 * kG)}},
       none,
       0,
       "cgroup memory.max"},
      {"garbage in the files",
       {{"proc/meminfo", "MemTotal: lots\nMemAvailable: 99999999999999999999999 kB\n"},
        {"proc/self/cgroup", "0::/j\n"},
        {"proc/self/mountinfo", kV2Mount},
        {"sys/fs/cgroup/j/memory.max", "12x\n"},
        {"sys/fs/cgroup/memory.max", std::string("\0\xff\n", 3)}},
       none,
       kUnboundedMemory,
       "none"},
      {"an empty limit and a path outside the view",
       {{"proc/self/cgroup", "0::/../../elsewhere\n"},
        {"proc/self/mountinfo", kV2Mount},
        {"sys/fs/cgroup/memory.max", ""}},
       none,
       kUnboundedMemory,
       "none"},
  });
}

// Any bytes in any of the files: no crash, no read past them (the
// sanitizer build).
TEST(MemoryBudget, RandomBytesInTheFilesAreTakenApart) {
  // A fixed seed: mt19937 gives the same sequence everywhere, so a failing round can be run again.
  std::mt19937 rng(36);
  const char* const kPaths[] = {"proc/meminfo", "proc/self/cgroup", "proc/self/mountinfo", "proc/self/status",
                                "sys/fs/cgroup/j/memory.max", "sys/fs/cgroup/j/memory.current",
                                "sys/fs/cgroup/j/memory.stat"};
  // Pieces the readers look for, some cut short, such as a lone backslash where an escape needs
  // three digits. Joined by chance they form lines that get past the first checks, which random
  // bytes alone would seldom do.
  const std::string kPieces[] = {"0::/j\n", "4:memory:/j\n", kV2Mount, "max\n", "MemTotal: 1 kB\n", " - ",
                                 "\\040", "\\", ":", "/", "\n", "file ", "9223372036854771712", " ",
                                 "VmSize:", "RssAnon:", "12345 kB"};
  for (int round = 0; round < 200; ++round) {
    Tree tree;
    for (const char* path : kPaths) {
      std::string bytes;
      // From 0 to 11 parts; with 0 the file exists but is empty.
      const int parts = static_cast<int>(rng() % 12);
      for (int i = 0; i < parts; ++i) {
        if (rng() % 2)
          bytes += kPieces[rng() % std::size(kPieces)];
        else
          bytes += static_cast<char>(rng());
      }
      tree.Put(path, bytes);
    }
    // The result is dropped, since no budget is wrong for such files; the call only has to return.
    // Both process limits are set, so that the figures in the status file matter too.
    DefaultMemoryBudget(tree.root(), ProcessLimits{kT, kT});
  }
}

}  // namespace
