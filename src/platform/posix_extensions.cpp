// The platform layer's calls beyond POSIX, each beside its POSIX fallback; which one is
// built is decided at configure time (see posix_extensions.h).
#include "platform/posix_extensions.h"

#include <algorithm>
#include <charconv>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <thread>
#include <unistd.h>

#ifdef RELABEL_HAVE_SCHED_GETAFFINITY
#include <sched.h>
#endif
#ifdef RELABEL_HAVE_MADV_HUGEPAGE
#include <sys/mman.h>
#endif
#ifdef RELABEL_HAVE_M_ARENA_MAX
#include <malloc.h>
#endif

namespace relabel::platform::extensions {

unsigned usable_processors() {
#ifdef RELABEL_HAVE_SCHED_GETAFFINITY
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) return static_cast<unsigned>(std::max(1, CPU_COUNT(&set)));
#endif
  const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
  if (online > 0) return static_cast<unsigned>(online);
  return std::max(1u, std::thread::hardware_concurrency());
}

int pipe_closed_on_exec(int ends[2]) {
#ifdef RELABEL_HAVE_PIPE2
  return ::pipe2(ends, O_CLOEXEC) == 0 ? 0 : errno;
#else
  // The tool starts no program, so no exec can come between the two steps.
  if (::pipe(ends) != 0) return errno;
  for (int i = 0; i < 2; ++i) ::fcntl(ends[i], F_SETFD, FD_CLOEXEC);
  return 0;
#endif
}

void advise_huge_pages([[maybe_unused]] void* memory, [[maybe_unused]] size_t bytes) {
#ifdef RELABEL_HAVE_MADV_HUGEPAGE
  ::madvise(memory, bytes, MADV_HUGEPAGE);
#endif
}

void* remap_larger([[maybe_unused]] void* memory, [[maybe_unused]] size_t bytes, [[maybe_unused]] size_t new_bytes) {
#ifdef RELABEL_HAVE_MREMAP
  void* p = ::mremap(memory, bytes, new_bytes, MREMAP_MAYMOVE);
  if (p != MAP_FAILED) return p;
#endif
  return nullptr;
}

void limit_allocator_arenas([[maybe_unused]] int most) {
#ifdef RELABEL_HAVE_M_ARENA_MAX
  ::mallopt(M_ARENA_MAX, most);
#endif
}

uint64_t physical_memory() {
#ifdef RELABEL_HAVE_PHYS_PAGES
  const long pages = ::sysconf(_SC_PHYS_PAGES), page_size = ::sysconf(_SC_PAGESIZE);
  if (pages > 0 && page_size > 0) return uint64_t(pages) * uint64_t(page_size);
#endif
  return 0;
}

#ifdef RELABEL_HAVE_CONTROL_GROUPS
namespace {

// The number a control group's limit file holds; 0 for "max", no file, or no number.
uint64_t limit_in(const std::string& file) {
  std::ifstream in(file);
  std::string text;
  if (!(in >> text)) return 0;
  uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc{} && end == text.data() + text.size() ? value : 0;
}

// The least limit that `file` gives in the group `group` (a path under `root`) and in
// each group above it; 0 when none does.
uint64_t least_limit(const std::string& root, std::string group, const char* file) {
  uint64_t least = 0;
  for (;;) {
    const uint64_t limit = limit_in(root + group + "/" + file);
    if (limit != 0) least = least == 0 ? limit : std::min(least, limit);
    if (group.empty() || group == "/") return least;
    group.erase(group.rfind('/'));
  }
}

}  // namespace
#endif

uint64_t control_group_memory_limit() {
#ifdef RELABEL_HAVE_CONTROL_GROUPS
  // Lines "ID:CONTROLLERS:PATH": "0::PATH" for cgroup v2, "N:...memory...:PATH" for v1.
  std::ifstream groups("/proc/self/cgroup");
  uint64_t least = 0;
  for (std::string line; std::getline(groups, line);) {
    const size_t first = line.find(':'), second = line.find(':', first + 1);
    if (first == std::string::npos || second == std::string::npos) continue;
    const std::string controllers = line.substr(first + 1, second - first - 1), group = line.substr(second + 1);
    uint64_t limit = 0;
    if (line.compare(0, 3, "0::") == 0) {
      limit = least_limit("/sys/fs/cgroup", group, "memory.max");
    } else if (("," + controllers + ",").find(",memory,") != std::string::npos) {
      limit = least_limit("/sys/fs/cgroup/memory", group, "memory.limit_in_bytes");
    }
    if (limit != 0) least = least == 0 ? limit : std::min(least, limit);
  }
  return least;
#else
  return 0;
#endif
}

}  // namespace relabel::platform::extensions
