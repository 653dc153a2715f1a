// The platform layer on POSIX systems.
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include "platform.h"

namespace relabel::platform {

namespace {

// From this size on, tables get pages of their own, as huge pages where the system
// allows: the id map is read at random, and 4 KiB pages would make most reads a TLB miss.
constexpr size_t kMappedBytes = size_t{2} << 20;

}  // namespace

void prepare_standard_streams() {
  // A closed standard descriptor would be handed to the next file opened, and the count
  // echo would land in an output file. Hold each closed one with /dev/null, read-only,
  // so writing to it fails loudly instead.
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF && ::open("/dev/null", O_RDONLY) != fd) std::abort();
  }
}

bool is_terminal(int fd) { return ::isatty(fd) == 1; }

int open_input(const std::string& path) { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC); }

int create_exclusive(const std::string& path) {
  // Mode 0666 lets the umask decide, as for any file a program creates.
  return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
}

int close_file(int fd) { return ::close(fd); }

int replace_file(const std::string& from, const std::string& to) {
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

void remove_file(const char* path) { ::unlink(path); }

ssize_t read_some(int fd, char* data, size_t size) {
  for (;;) {
    ssize_t n = ::read(fd, data, size);
    if (n >= 0 || errno != EINTR) return n;
  }
}

int write_all(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return EIO;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return 0;
}

void* allocate_zeroed(size_t bytes) {
  if (bytes < kMappedBytes) return std::calloc(bytes, 1);
  void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return nullptr;
  ::madvise(p, bytes, MADV_HUGEPAGE);
  return p;
}

void release_zeroed(void* memory, size_t bytes) {
  if (bytes < kMappedBytes) {
    std::free(memory);
  } else if (memory) {
    ::munmap(memory, bytes);
  }
}

void on_interruption(void (*handler)(int)) {
  std::signal(SIGPIPE, SIG_IGN);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction action {};
    action.sa_handler = handler;
    // The others wait while one is handled, so the handler runs once.
    sigemptyset(&action.sa_mask);
    sigaddset(&action.sa_mask, SIGINT);
    sigaddset(&action.sa_mask, SIGTERM);
    sigaddset(&action.sa_mask, SIGHUP);
    ::sigaction(sig, &action, nullptr);
  }
}

void end_by_signal(int sig) {
  std::signal(sig, SIG_DFL);
  ::raise(sig);  // delivered as soon as the handler returns
}

}  // namespace relabel::platform
