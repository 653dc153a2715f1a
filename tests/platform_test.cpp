// The POSIX platform layer's calls beyond POSIX and their fallbacks (the build with
// RELABEL_PORTABLE_POSIX=ON takes the fallbacks): the processors a run may use, the
// wake-up that ends a wait on a pipe, and zeroed memory grown.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <sched.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "platform/platform.h"

namespace relabel {
namespace {

TEST(Platform, UsableProcessorsFollowTheAffinityWhereTheSystemTellsIt) {
  const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
  ASSERT_GT(online, 0);
  EXPECT_GE(platform::usable_processors(), 1u);
  EXPECT_LE(platform::usable_processors(), unsigned(online));
#ifdef __linux__
  // Bound to one processor (as taskset -c 0 would), in a child so this process is not.
  pid_t pid = ::fork();
  if (pid == 0) {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(0, &one);
    if (::sched_setaffinity(0, sizeof one, &one) != 0) ::_exit(255);
    ::_exit(static_cast<int>(std::min(platform::usable_processors(), 200u)));
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
#ifdef RELABEL_HAVE_SCHED_GETAFFINITY
  EXPECT_EQ(WEXITSTATUS(status), 1);
#else
  EXPECT_EQ(WEXITSTATUS(status), std::min(online, 200L));  // the fallback counts those online
#endif
#endif
}

TEST(Platform, WakeEndsAWaitOnAPipe) {
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  {
    platform::InputWakeup wakeup(ends[0]);
    std::thread waker([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      wakeup.wake();
    });
    char byte;
    size_t got = 1;
    EXPECT_EQ(wakeup.read(ends[0], &byte, 1, got), ECANCELED);
    EXPECT_EQ(got, 0u);
    waker.join();
  }
  // Data that is there is read as before.
  platform::InputWakeup wakeup(ends[0]);
  ASSERT_EQ(::write(ends[1], "x", 1), 1);
  char byte = 0;
  size_t got = 0;
  EXPECT_EQ(wakeup.read(ends[0], &byte, 1, got), 0);
  EXPECT_EQ(got, 1u);
  EXPECT_EQ(byte, 'x');
  ::close(ends[0]);
  ::close(ends[1]);
}

// Grown, zeroed memory begins with what it held and is zero beyond, whether it was and
// becomes a small block or a mapping of its own (moved by the system where it can).
TEST(Platform, GrownMemoryKeepsItsBytesAndIsZeroBeyond) {
  constexpr size_t kKiB = 1024, kMiB = kKiB * kKiB;
  const struct {
    size_t bytes, new_bytes;
  } cases[] = {{16 * kKiB, 64 * kKiB}, {1 * kMiB, 4 * kMiB}, {4 * kMiB, 8 * kMiB}, {4 * kMiB, 64 * kMiB}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.bytes) + " bytes grown to " + std::to_string(c.new_bytes));
    auto* memory = static_cast<uint64_t*>(platform::allocate_zeroed(c.bytes));
    ASSERT_NE(memory, nullptr);
    const size_t words = c.bytes / 8, new_words = c.new_bytes / 8;
    for (size_t i = 0; i < words; ++i) memory[i] = i * 0x9e3779b97f4a7c15ull + 1;
    auto* grown = static_cast<uint64_t*>(platform::grow_zeroed(memory, c.bytes, c.new_bytes));
    ASSERT_NE(grown, nullptr);
    size_t kept = 0, zero = 0;
    for (size_t i = 0; i < words; ++i) kept += grown[i] == i * 0x9e3779b97f4a7c15ull + 1;
    for (size_t i = words; i < new_words; ++i) zero += grown[i] == 0;
    EXPECT_EQ(kept, words);
    EXPECT_EQ(zero, new_words - words);
    platform::release_zeroed(grown, c.new_bytes);
  }
}

}  // namespace
}  // namespace relabel
