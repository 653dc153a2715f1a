// The platform layer on POSIX systems: what any of them has; what only some offer is
// in posix_extensions.cpp.
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "platform/platform.h"
#include "platform/posix_extensions.h"

namespace relabel::platform {

namespace {

// From this size on, tables get pages of their own, as huge pages where the system
// allows: the id map is read at random, and 4 KiB pages would make most reads a TLB miss.
constexpr size_t kMappedBytes = size_t{2} << 20;

// As many links as the kernel itself follows before it gives up with ELOOP.
constexpr int kMaxLinks = 40;

// Signals that end the process unless handled: each removes the temporary files first.
constexpr int kInterruptions[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF};

void fill_status(const struct stat& st, FileStatus& status) {
  status.id = FileId{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
  status.is_directory = S_ISDIR(st.st_mode);
  status.is_other = !S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode);
  status.permissions = st.st_mode & 07777;
  status.size = S_ISREG(st.st_mode) && st.st_size > 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

}  // namespace

std::vector<std::string> arguments(int argc, char** argv) { return std::vector<std::string>(argv, argv + argc); }

void prepare_standard_streams() {
  // A closed standard descriptor would be handed to the next file opened, and the count
  // echo would land in an output file. Hold each closed one with /dev/null, read-only,
  // so writing to it fails loudly instead.
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF && ::open("/dev/null", O_RDONLY) != fd) std::abort();
  }
}

void fit_allocator_to_limits() {
  // Under an address-space limit (ulimit -v), threads that each reserve an arena of their
  // own took the room the run's own memory needed, depending on which thread allocated
  // first: a run could fail at one limit and pass at a lower one. Two arenas serve the
  // workers, whose buffers are made before they start.
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) extensions::limit_allocator_arenas(2);
}

unsigned usable_processors() { return extensions::usable_processors(); }

bool is_terminal(int fd) { return ::isatty(fd) == 1; }

int terminal_width(int fd) {
  struct winsize size {};
  if (::ioctl(fd, TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_col;
}

int open_input(const std::string& path, int& fd) {
  fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  return fd >= 0 ? 0 : errno;
}

int create_exclusive(const std::string& path, int& fd) {
  // Mode 0666 lets the umask decide, as for any file a program creates.
  fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  return fd >= 0 ? 0 : errno;
}

int close_file(int fd) { return ::close(fd) == 0 ? 0 : errno; }

int replace_file(const std::string& from, const std::string& to) {
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

int link_file(const std::string& existing, const std::string& link) {
  return ::link(existing.c_str(), link.c_str()) == 0 ? 0 : errno;
}

void remove_file(const char* path) { ::unlink(path); }

int read_some(int fd, char* data, size_t size, size_t& got) {
  got = 0;
  for (;;) {
    const ssize_t n = ::read(fd, data, size);
    if (n >= 0) {
      got = static_cast<size_t>(n);
      return 0;
    }
    if (errno != EINTR) return errno;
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

int file_status(const std::string& path, FileStatus& status) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return errno;
  fill_status(st, status);
  return 0;
}

int file_status(int fd, FileStatus& status) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return errno;
  fill_status(st, status);
  return 0;
}

int follow_links(const std::string& path, std::string& target) {
  target = path;
  for (int links = 0;; ++links) {
    struct stat st {};
    if (::lstat(target.c_str(), &st) != 0) return errno == ENOENT ? 0 : errno;  // nothing there yet
    if (!S_ISLNK(st.st_mode)) return 0;
    if (links == kMaxLinks) return ELOOP;
    std::string content(size_t(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
    ssize_t n = ::readlink(target.c_str(), content.data(), content.size());
    if (n < 0) return errno;
    if (size_t(n) == content.size()) return ENAMETOOLONG;  // changed under us; give up cleanly
    content.resize(size_t(n));
    size_t slash = target.rfind('/');
    // A relative link is relative to the directory that holds it.
    target = content.front() == '/' || slash == std::string::npos ? content : target.substr(0, slash + 1) + content;
  }
}

int check_replaceable(const std::string& path) {
  // With the effective ids, as open() would check them.
  if (::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) return errno;
  const size_t slash = path.rfind('/');
  const std::string directory = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  struct stat file {}, dir {};
  if (::stat(path.c_str(), &file) != 0 || ::stat(directory.c_str(), &dir) != 0) return 0;  // the rename will tell
  const uid_t self = ::geteuid();
  if ((dir.st_mode & S_ISVTX) && self != 0 && file.st_uid != self && dir.st_uid != self) return EPERM;
  return 0;
}

int set_permissions(int fd, unsigned permissions) { return ::fchmod(fd, permissions) == 0 ? 0 : errno; }

DirectoryLock::~DirectoryLock() {
  // Closing the descriptor lets go of the lock.
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

int DirectoryLock::open(const std::string& directory) {
  const int fd = ::open(directory.empty() ? "." : directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  handle_ = fd;
  FileStatus status;
  if (int err = file_status(fd, status)) return err;
  id_ = status.id;
  return 0;
}

int DirectoryLock::lock(unsigned timeout_ms) {
  if (handle_ < 0) return EBADF;
  // flock rather than fcntl locks: those need a descriptor open for writing, which a
  // directory cannot have. The wait polls, so that it can end: a lock held by a stopped
  // process would otherwise stall the run for good.
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  auto pause = std::chrono::milliseconds(1);
  for (;;) {
    if (::flock(static_cast<int>(handle_), LOCK_EX | LOCK_NB) == 0) {
      held_ = true;
      return 0;
    }
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return errno;  // no such lock here (NFS, some FUSE file systems)
    const auto now = Clock::now();
    if (now >= deadline) return ETIMEDOUT;
    std::this_thread::sleep_for(std::min<Clock::duration>(pause, deadline - now));
    pause = std::min(pause * 2, std::chrono::milliseconds(20));
  }
}

InputWakeup::InputWakeup(int input_fd) {
  struct stat st {};
  if (::fstat(input_fd, &st) != 0 || S_ISREG(st.st_mode)) return;
  int ends[2];
  if (extensions::pipe_closed_on_exec(ends) != 0) return;  // then reads simply wait, as before
  wait_fd_ = ends[0];
  wake_fd_ = ends[1];
}

InputWakeup::~InputWakeup() {
  if (wait_fd_ >= 0) ::close(wait_fd_);
  if (wake_fd_ >= 0) ::close(wake_fd_);
}

int InputWakeup::read(int fd, char* data, size_t size, size_t& got) {
  got = 0;
  if (wait_fd_ < 0) return read_some(fd, data, size, got);
  struct pollfd fds[2] = {{fd, POLLIN, 0}, {wait_fd_, POLLIN, 0}};
  for (;;) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (fds[1].revents) return ECANCELED;
    return read_some(fd, data, size, got);
  }
}

void InputWakeup::wake() {
  if (wake_fd_ >= 0) {
    char byte = 0;
    while (::write(wake_fd_, &byte, 1) < 0 && errno == EINTR) {
    }
  }
}

void InputWakeup::rearm() {
  if (wait_fd_ < 0) return;
  struct pollfd ready = {wait_fd_, POLLIN, 0};
  char bytes[64];
  while (::poll(&ready, 1, 0) > 0 && (ready.revents & POLLIN) && ::read(wait_fd_, bytes, sizeof bytes) > 0) {
  }
}

uint64_t usable_memory() {
  uint64_t least = 0;
  auto take = [&least](uint64_t limit) {
    if (limit != 0) least = least == 0 ? limit : std::min(least, limit);
  };
  take(extensions::physical_memory());
  take(extensions::control_group_memory_limit());
  for (int resource : {RLIMIT_AS, RLIMIT_DATA}) {
    struct rlimit limit {};
    if (::getrlimit(resource, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) take(uint64_t(limit.rlim_cur));
  }
  return least;
}

void* allocate_zeroed(size_t bytes) {
  if (bytes < kMappedBytes) return std::calloc(bytes, 1);
  void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return nullptr;
  extensions::advise_huge_pages(p, bytes);
  return p;
}

void release_zeroed(void* memory, size_t bytes) {
  if (bytes < kMappedBytes) {
    std::free(memory);
  } else if (memory) {
    ::munmap(memory, bytes);
  }
}

void* grow_zeroed(void* memory, size_t bytes, size_t new_bytes) {
  if (bytes >= kMappedBytes) {
    if (void* p = extensions::remap_larger(memory, bytes, new_bytes)) {
      extensions::advise_huge_pages(p, new_bytes);
      return p;
    }
  }
  void* p = allocate_zeroed(new_bytes);
  if (!p) return nullptr;
  std::memcpy(p, memory, bytes);
  release_zeroed(memory, bytes);
  return p;
}

void* allocate_zeroed_at(uintptr_t address, size_t bytes) {
  // A hint, never MAP_FIXED: a mapping already there is kept, and another address given.
  void* wanted = reinterpret_cast<void*>(address);
  void* p = ::mmap(wanted, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return nullptr;
  if (p == wanted) return p;
  ::munmap(p, bytes);
  return nullptr;
}

void release_zeroed_at(void* memory, size_t bytes) {
  if (memory) ::munmap(memory, bytes);
}

void on_interruption(void (*handler)(int)) {
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
  for (int sig : kInterruptions) {
    struct sigaction action {};
    // What the process was started with: a signal ignored then (nohup, trap '' INT)
    // stays ignored.
    if (::sigaction(sig, nullptr, &action) == 0 && action.sa_handler == SIG_IGN) continue;
    action = {};
    action.sa_handler = handler;
    // The others wait while one is handled, so the handler runs once.
    sigemptyset(&action.sa_mask);
    for (int other : kInterruptions) sigaddset(&action.sa_mask, other);
    ::sigaction(sig, &action, nullptr);
  }
}

void end_by_signal(int sig) {
  std::signal(sig, SIG_DFL);
  ::raise(sig);  // delivered as soon as the handler returns
}

InterruptionsHeld::InterruptionsHeld() {
  static_assert(sizeof(sigset_t) <= sizeof(saved_));
  sigset_t block;
  sigemptyset(&block);
  for (int sig : kInterruptions) sigaddset(&block, sig);
  ::pthread_sigmask(SIG_BLOCK, &block, reinterpret_cast<sigset_t*>(saved_));
}

InterruptionsHeld::~InterruptionsHeld() {
  // A signal that arrived meanwhile is delivered here.
  ::pthread_sigmask(SIG_SETMASK, reinterpret_cast<sigset_t*>(saved_), nullptr);
}

}  // namespace relabel::platform
