// For the end-to-end tests on every system: takes the lock a run holds while it puts its
// outputs in place in a directory (the one named by the argument, with its separator, or
// the current one), says "held", and lets go when its standard input ends.
#include <cstdio>
#include <string>

#include "platform/platform.h"

int main(int argc, char** argv) {
  relabel::platform::DirectoryLock lock;
  if (lock.open(argc > 1 ? argv[1] : "") != 0 || lock.lock(0) != 0) return 1;
  std::fputs("held\n", stdout);
  std::fflush(stdout);
  char buffer[64];
  while (std::fread(buffer, 1, sizeof buffer, stdin) > 0) {
  }
  return 0;
}
