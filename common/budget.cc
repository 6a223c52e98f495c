#include "common/budget.h"

#include <fcntl.h>
#include <sys/resource.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "common/io.h"

namespace {

// The most bytes read of one file: mountinfo on a machine of many mounts
// is the largest; a file longer than this is taken as unreadable.
constexpr std::size_t kMostFileBytes = 4u << 20;

// A cgroup limit from here up is no limit: v1 writes "none" as the largest
// page count times the page size, just under 2^63.
constexpr std::uint64_t kNoCgroupLimit = std::uint64_t{1} << 62;

// The whole of a small file (of /proc or /sys); false when it cannot be
// read, or is too long.
bool ReadSmallFile(const std::string& path, std::string& out) {
  out.clear();
  const int fd = OpenRetry(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buf[4096];
  bool ok = true;
  for (;;) {
    const ssize_t got = ReadRetry(fd, buf, sizeof buf);
    if (got == 0) break;
    if (got < 0 || out.size() + static_cast<std::size_t>(got) > kMostFileBytes) {
      ok = false;
      break;
    }
    out.append(buf, static_cast<std::size_t>(got));
  }
  CloseFd(fd);
  return ok;
}

// A whole number in decimal digits at the start of text, after blanks;
// false when there is none or it overflows.
bool LeadingNumber(std::string_view text, std::uint64_t& n) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  const auto [stop, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  return ec == std::errc() && stop != text.data();
}

// A file that holds one whole number and a line feed (memory.max,
// memory.limit_in_bytes, memory.current).
bool ReadNumberFile(const std::string& path, std::uint64_t& n) {
  std::string text;
  if (!ReadSmallFile(path, text)) return false;
  if (!text.empty() && text.back() == '\n') text.pop_back();
  const auto [stop, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  return ec == std::errc() && stop == text.data() + text.size() && !text.empty();
}

// The number after `key` at the start of one of text's lines ("MemTotal:",
// "file "), times `unit`; false when there is none or it overflows.
bool FindKeyedNumber(std::string_view text, std::string_view key, std::uint64_t unit, std::uint64_t& n) {
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(at, end - at);
    if (line.substr(0, key.size()) == key) {
      std::uint64_t value = 0;
      if (!LeadingNumber(line.substr(key.size()), value) || value > UINT64_MAX / unit) return false;
      n = value * unit;
      return true;
    }
    at = end + 1;
  }
  return false;
}

std::string_view NextField(std::string_view& line) {
  const std::size_t space = line.find(' ');
  const std::string_view field = line.substr(0, space);
  line = space == std::string_view::npos ? std::string_view() : line.substr(space + 1);
  return field;
}

// A mountinfo path with its escapes (\040 for a blank, \011, \012, \134)
// made bytes again.
std::string Unescape(std::string_view field) {
  std::string out;
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size() && field[i + 1] >= '0' && field[i + 1] <= '3' &&
        field[i + 2] >= '0' && field[i + 2] <= '7' && field[i + 3] >= '0' && field[i + 3] <= '7') {
      out += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0'));
      i += 3;
    } else {
      out += field[i];
    }
  }
  return out;
}

bool HasListItem(std::string_view list, std::string_view item) {
  while (!list.empty()) {
    const std::size_t comma = list.find(',');
    if (list.substr(0, comma) == item) return true;
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return false;
}

// A cgroup hierarchy as this process sees it: the folder of its own cgroup
// and the hierarchy's mount point, both under the root.
struct CgroupFolder {
  std::string own;    // the process's cgroup
  std::string mount;  // the top of the hierarchy as mounted
};

// The path of this process's cgroup in one hierarchy, from /proc/self/cgroup:
// v2's line "0::PATH", or v1's whose controllers list names memory.
bool FindCgroupPath(std::string_view text, bool v2, std::string& path) {
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(at, end - at);
    at = end + 1;
    const std::size_t first = line.find(':');
    if (first == std::string_view::npos) continue;
    const std::size_t second = line.find(':', first + 1);
    if (second == std::string_view::npos) continue;
    const std::string_view id = line.substr(0, first), controllers = line.substr(first + 1, second - first - 1);
    const bool match = v2 ? id == "0" && controllers.empty() : HasListItem(controllers, "memory");
    if (!match) continue;
    path = std::string(line.substr(second + 1));
    return !path.empty() && path.front() == '/';
  }
  return false;
}

// Where the hierarchy (v2's, or v1's with the memory controller) is mounted,
// and the part of it mounted there, from mountinfo's lines:
//   ID PARENT MAJ:MIN ROOT MOUNT OPTIONS [TAGS...] - TYPE SOURCE SUPER
// Of several mounts, the one whose part holds `path`.
bool FindCgroupMount(std::string_view text, bool v2, const std::string& path, std::string& root,
                     std::string& mount) {
  bool found = false;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(at, end - at);
    at = end + 1;
    std::string_view fields[5];
    for (std::string_view& f : fields) f = NextField(line);
    const std::size_t dash = line.find(" - ");
    std::string_view tail = line.substr(0, 2) == "- " ? line.substr(2)
                            : dash == std::string_view::npos ? std::string_view()
                                                             : line.substr(dash + 3);
    const std::string_view type = NextField(tail);
    NextField(tail);  // the source
    const std::string_view super = NextField(tail);
    if (v2 ? type != "cgroup2" : type != "cgroup" || !HasListItem(super, "memory")) continue;
    const std::string this_root = Unescape(fields[3]), this_mount = Unescape(fields[4]);
    if (this_mount.empty() || this_mount.front() != '/') continue;
    const bool holds = this_root == "/" || path.compare(0, this_root.size(), this_root) == 0;
    if (found && !holds) continue;
    root = this_root;
    mount = this_mount;
    found = true;
    if (holds) break;
  }
  return found;
}

// The folders of this process's cgroup in one hierarchy, under `base` (the
// root, ending in '/'), from the texts of /proc/self/cgroup and
// /proc/self/mountinfo. The path is taken relative to the part mounted;
// where it lies outside it (a cgroup namespace shows "/"), the mount's top
// stands for it.
bool FindCgroupFolder(const std::string& base, std::string_view cgroup, std::string_view mountinfo, bool v2,
                      CgroupFolder& folder) {
  std::string path, root, mount;
  if (!FindCgroupPath(cgroup, v2, path) || !FindCgroupMount(mountinfo, v2, path, root, mount)) return false;
  if (root == "/") root.clear();
  std::string rest;
  if (path.compare(0, root.size(), root) == 0 && (path.size() == root.size() || path[root.size()] == '/'))
    rest = path.substr(root.size());
  // A cgroup outside the namespace's view ("/../x") is read as its top.
  if (rest.find("/../") != std::string::npos || std::string_view(rest).ends_with("/..")) rest.clear();
  while (!rest.empty() && rest.back() == '/') rest.pop_back();
  while (mount.size() > 1 && mount.back() == '/') mount.pop_back();
  folder.mount = base + mount.substr(1);  // the mount starts with '/'
  if (folder.mount.size() > 1 && folder.mount.back() == '/') folder.mount.pop_back();
  folder.own = folder.mount + rest;
  return true;
}

std::uint64_t LessOrZero(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }

// The least limit offered, and the texts it is read from: the cgroup
// files are read once for both hierarchies, proc/self/status only where a
// limit needs it.
struct Least {
  MemoryBudget budget{kUnboundedMemory, "none"};
  std::string base;  // the root
  std::string cgroup, mountinfo;
  void Offer(std::uint64_t bytes, const char* source) {
    if (bytes < budget.bytes) budget = {bytes, source};
  }
  std::uint64_t Own() const {
    std::uint64_t anonymous = 0;
    ReadStatusBytes(base, "RssAnon:", anonymous);
    return anonymous;
  }
};

// What a cgroup's limit leaves this process: the limit less what the cgroup
// holds beside it, that is its usage less its page cache (which the kernel
// takes back) and this process's own anonymous memory.
std::uint64_t CgroupRoom(const Least& least, std::uint64_t limit, const std::string& usage_file,
                         const std::string& stat_file, const char* cache_key) {
  std::uint64_t usage = 0, cache = 0;
  if (!ReadNumberFile(usage_file, usage)) return limit;
  std::string stat;
  if (ReadSmallFile(stat_file, stat)) FindKeyedNumber(stat, cache_key, 1, cache);
  return LessOrZero(limit, LessOrZero(LessOrZero(usage, cache), least.Own()));
}

// v2: memory.max of the process's cgroup and of each parent up to the
// hierarchy's top.
void OfferCgroupV2(Least& least) {
  CgroupFolder folder;
  if (!FindCgroupFolder(least.base, least.cgroup, least.mountinfo, true, folder)) return;
  // The top is read too: in a cgroup namespace it is the container's own
  // cgroup; the machine's root cgroup has no memory.max.
  for (std::string dir = folder.own;; dir.resize(dir.rfind('/'))) {
    std::uint64_t limit = 0;
    if (ReadNumberFile(dir + "/memory.max", limit) && limit < kNoCgroupLimit)
      least.Offer(CgroupRoom(least, limit, dir + "/memory.current", dir + "/memory.stat", "file "),
                  "cgroup memory.max");
    if (dir.size() <= folder.mount.size()) break;
  }
}

// v1: memory.limit_in_bytes of the process's cgroup, and the least limit
// of it and its parents where they count together (memory.stat's
// hierarchical_memory_limit).
void OfferCgroupV1(Least& least) {
  CgroupFolder folder;
  if (!FindCgroupFolder(least.base, least.cgroup, least.mountinfo, false, folder)) return;
  const std::string& dir = folder.own;
  std::uint64_t limit = UINT64_MAX, hierarchical = UINT64_MAX;
  ReadNumberFile(dir + "/memory.limit_in_bytes", limit);
  std::string stat;
  if (ReadSmallFile(dir + "/memory.stat", stat)) FindKeyedNumber(stat, "hierarchical_memory_limit ", 1, hierarchical);
  limit = std::min(limit, hierarchical);
  if (limit < kNoCgroupLimit)
    least.Offer(CgroupRoom(least, limit, dir + "/memory.usage_in_bytes", dir + "/memory.stat", "total_cache "),
                "cgroup memory.limit_in_bytes");
}

// A process limit less what the process maps now (status_key's figure)
// and the reserve.
void OfferProcessLimit(Least& least, std::uint64_t limit, const char* status_key, const char* source) {
  if (limit == UINT64_MAX) return;
  std::uint64_t mapped = 0;
  ReadStatusBytes(least.base, status_key, mapped);
  least.Offer(LessOrZero(limit, mapped + kMappingReserve), source);
}

std::uint64_t SoftLimit(int resource) {
  rlimit limit{};
  if (getrlimit(resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return UINT64_MAX;
  return limit.rlim_cur;
}

}  // namespace

bool ParseMemorySize(const char* text, std::uint64_t& bytes) {
  const char* end = text + std::strlen(text);
  std::uint64_t n = 0;
  const auto [stop, ec] = std::from_chars(text, end, n);
  if (ec != std::errc() || stop == text) return false;
  unsigned shift = 0;
  if (stop != end) {
    if (stop + 1 != end) return false;
    switch (*stop) {
      case 'K': case 'k': shift = 10; break;
      case 'M': case 'm': shift = 20; break;
      case 'G': case 'g': shift = 30; break;
      case 'T': case 't': shift = 40; break;
      default: return false;
    }
  }
  if (n == 0 || n > (UINT64_MAX >> shift)) return false;
  bytes = n << shift;
  return true;
}

ProcessLimits ReadProcessLimits() { return {SoftLimit(RLIMIT_AS), SoftLimit(RLIMIT_DATA)}; }

bool ReadStatusBytes(const std::string& root, const char* key, std::uint64_t& bytes) {
  std::string status;
  return ReadSmallFile(root + "proc/self/status", status) && FindKeyedNumber(status, key, 1024, bytes);
}

MemoryBudget DefaultMemoryBudget(const std::string& root, const ProcessLimits& limits) {
  Least least;
  least.base = root;
  std::string meminfo;
  if (ReadSmallFile(root + "proc/meminfo", meminfo)) {
    std::uint64_t n = 0;
    if (FindKeyedNumber(meminfo, "MemAvailable:", 1024, n)) least.Offer(n, "MemAvailable");
    if (FindKeyedNumber(meminfo, "MemTotal:", 1024, n)) least.Offer(n / 4 * 3, "3/4 of MemTotal");
  }
  OfferProcessLimit(least, limits.address_space, "VmSize:", "RLIMIT_AS");
  OfferProcessLimit(least, limits.data, "VmData:", "RLIMIT_DATA");
  if (ReadSmallFile(root + "proc/self/cgroup", least.cgroup) &&
      ReadSmallFile(root + "proc/self/mountinfo", least.mountinfo)) {
    OfferCgroupV2(least);
    OfferCgroupV1(least);
  }
  return least.budget;
}

bool ReadMemoryVariable(MemoryBudget& budget, const char** bad) {
  *bad = nullptr;
  const char* value = std::getenv("GABBLOR_MEMORY");
  if (value == nullptr) return true;
  if (!ParseMemorySize(value, budget.bytes)) {
    *bad = value;
    return false;
  }
  budget.source = "GABBLOR_MEMORY";
  return true;
}

bool ReadMemoryBudget(MemoryBudget& budget, const char** bad) {
  MemoryBudget set;
  if (!ReadMemoryVariable(set, bad)) return false;
  budget = *set.source != '\0' ? set : DefaultMemoryBudget("/", ReadProcessLimits());
  return true;
}

MemoryBudget BudgetForCorpus(const MemoryBudget& set, std::uint64_t corpus_bytes) {
  if (*set.source != '\0') return set;
  if (corpus_bytes < kReadLimitsFrom) return {kUnboundedMemory, "none: a small corpus"};
  return DefaultMemoryBudget("/", ReadProcessLimits());
}

std::string FormatBytes(std::uint64_t bytes) {
  char text[32];
  if (bytes < 1024) {
    std::snprintf(text, sizeof text, "%llu bytes", static_cast<unsigned long long>(bytes));
    return text;
  }
  static const char* const kUnits[] = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
  double value = static_cast<double>(bytes) / 1024;
  unsigned unit = 0;
  while (value >= 1024 && unit + 1 < std::size(kUnits)) {
    value /= 1024;
    ++unit;
  }
  std::snprintf(text, sizeof text, "%.1f %s", value, kUnits[unit]);
  return text;
}
