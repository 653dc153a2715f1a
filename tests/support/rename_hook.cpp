// Loaded into the tool by the end-to-end tests (LD_PRELOAD) to make its renames slow or
// fail on cue, so that two runs' commits interleave for certain, whatever the machine:
//   RELABEL_HOOK_PAUSE_MS     after the first rename, pause this long, having first
//                             created the file RELABEL_HOOK_MARK, so the test knows
//   RELABEL_HOOK_FAIL_SECOND  the second rename fails with EIO
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

extern "C" int rename(const char* from, const char* to) {
  using Rename = int (*)(const char*, const char*);
  static const Rename real = reinterpret_cast<Rename>(dlsym(RTLD_NEXT, "rename"));
  static std::atomic<int> calls{0};
  const int call = ++calls;
  if (call == 2 && std::getenv("RELABEL_HOOK_FAIL_SECOND")) {
    errno = EIO;
    return -1;
  }
  const int result = real(from, to);
  if (call == 1) {
    const int saved = errno;
    if (const char* mark = std::getenv("RELABEL_HOOK_MARK")) ::close(::open(mark, O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    if (const char* pause = std::getenv("RELABEL_HOOK_PAUSE_MS")) ::usleep(static_cast<useconds_t>(std::atoi(pause)) * 1000);
    errno = saved;
  }
  return result;
}
