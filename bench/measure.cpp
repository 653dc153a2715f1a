// Runs one command with its standard output sent to a file and prints its wall time
// in seconds, its peak resident memory in KiB, and its user and system CPU seconds (the
// processes it waited for included, as the shell route's steps). Used by bench/run, which
// cannot measure memory itself: a child forked from a large process inherits its peak.
//
//   measure STDOUT_FILE COMMAND [ARG...]
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: measure STDOUT_FILE COMMAND [ARG...]\n");
    return 2;
  }
  auto start = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    int fd = open(argv[1], O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || dup2(fd, 1) < 0) _exit(127);
    execvp(argv[2], argv + 2);
    _exit(127);
  }
  int status = 0;
  struct rusage usage {};
  wait4(pid, &status, 0, &usage);
  std::chrono::duration<double> wall = std::chrono::steady_clock::now() - start;
  const auto seconds = [](const timeval& time) { return static_cast<double>(time.tv_sec) + time.tv_usec / 1e6; };
  std::printf("%.6f %ld %.6f %.6f\n", wall.count(), usage.ru_maxrss, seconds(usage.ru_utime),
              seconds(usage.ru_stime));
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
