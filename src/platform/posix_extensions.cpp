// The platform layer's calls beyond POSIX, each beside its POSIX fallback; which one is
// built is decided at configure time (see posix_extensions.h).
#include "platform/posix_extensions.h"

#include <algorithm>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

#ifdef RELABEL_HAVE_SCHED_GETAFFINITY
#include <sched.h>
#endif
#ifdef RELABEL_HAVE_MADV_HUGEPAGE
#include <sys/mman.h>
#endif

namespace relabel::platform::extensions {

unsigned usable_processors() {
#ifdef RELABEL_HAVE_SCHED_GETAFFINITY
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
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

uint64_t physical_memory() {
#ifdef RELABEL_HAVE_PHYS_PAGES
  const long pages = ::sysconf(_SC_PHYS_PAGES), page_size = ::sysconf(_SC_PAGESIZE);
  if (pages > 0 && page_size > 0) return uint64_t(pages) * uint64_t(page_size);
#endif
  return 0;
}

}  // namespace relabel::platform::extensions
