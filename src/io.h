// Whole-buffer reads and writes on file descriptors, retried across interruptions and
// short counts. Used by the input reader, the output files and the count echo.
#pragma once

#include <cstddef>
#include <sys/types.h>

namespace relabel {

// Writes all `size` bytes; returns 0, or the errno of the failure.
int write_all(int fd, const char* data, size_t size);

// Reads up to `size` bytes; returns the count (0 at end of input), or -1 with errno set.
ssize_t read_some(int fd, char* data, size_t size);

}  // namespace relabel
