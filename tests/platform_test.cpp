// The POSIX platform layer's calls beyond POSIX and their fallbacks (the build with
// RELABEL_PORTABLE_POSIX=ON takes the fallbacks): the processors a run may use, and the
// wake-up that ends a wait on a pipe.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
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

}  // namespace
}  // namespace relabel
