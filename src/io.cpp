// Whole-buffer reads and writes on file descriptors.
#include "io.h"

#include <cerrno>
#include <unistd.h>

namespace relabel {

// Repeats the write until every byte is out, continuing after short counts and EINTR; a zero count
// becomes EIO instead of an endless loop.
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

ssize_t read_some(int fd, char* data, size_t size) {
  for (;;) {
    ssize_t n = ::read(fd, data, size);
    // Short counts go back to the caller; only EINTR repeats the read.
    if (n >= 0 || errno != EINTR) return n;
  }
}

}  // namespace relabel
