// The platform layer on Windows (MinGW-w64): CRT file descriptors in binary mode, so
// the tool writes its CRLF line endings itself and reads LF and CRLF input alike.
#include <windows.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include "platform.h"

namespace relabel::platform {

// In text mode the CRT writes each \n as \r\n, so a line ending already written as \r\n would come
// out as \r\r\n.
void prepare_standard_streams() {
  _setmode(1, _O_BINARY);
  _setmode(2, _O_BINARY);
}

bool is_terminal(int fd) { return _isatty(fd) != 0; }

int open_input(const std::string& path) { return _open(path.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT); }

// Fails with EEXIST if the name is taken. Without _S_IWRITE the new file would be left read-only.
// As with open_input, failure is -1 with the reason in errno, whereas replace_file returns the
// errno value itself.
int create_exclusive(const std::string& path) {
  return _open(path.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
}

int close_file(int fd) { return _close(fd); }

int replace_file(const std::string& from, const std::string& to) {
  if (MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return 0;
  switch (GetLastError()) {
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION: return EACCES;
    case ERROR_PATH_NOT_FOUND:
    case ERROR_FILE_NOT_FOUND: return ENOENT;
    case ERROR_DISK_FULL: return ENOSPC;
    default: return EIO;
  }
}

void remove_file(const char* path) { _unlink(path); }

ssize_t read_some(int fd, char* data, size_t size) {
  // _read takes an unsigned count and returns an int, so a request is cut to 1 GiB. One call may
  // therefore deliver less than was asked for.
  unsigned chunk = size > (1u << 30) ? (1u << 30) : static_cast<unsigned>(size);
  return _read(fd, data, chunk);
}

int write_all(int fd, const char* data, size_t size) {
  while (size > 0) {
    unsigned chunk = size > (1u << 30) ? (1u << 30) : static_cast<unsigned>(size);
    int n = _write(fd, data, chunk);
    if (n < 0) return errno;
    // A write that makes no progress would otherwise repeat forever.
    if (n == 0) return EIO;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return 0;
}

void* allocate_zeroed(size_t bytes) {
  return VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
}

void release_zeroed(void* memory, size_t) {
  // MEM_RELEASE frees the whole reservation and requires a size of 0, so the caller's byte count
  // goes unused.
  if (memory) VirtualFree(memory, 0, MEM_RELEASE);
}

void on_interruption(void (*handler)(int)) {
  std::signal(SIGINT, handler);
  std::signal(SIGTERM, handler);
}

void end_by_signal(int sig) {
  // The default action must be back first, or raise would call the installed handler instead of
  // ending the process.
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

}  // namespace relabel::platform
