// Everything that differs between POSIX systems and Windows, in one place: opening,
// reading, writing and replacing files, zeroed memory for large tables, interruption
// signals, terminals and the text line ending. platform_posix.cpp and
// platform_windows.cpp implement it; the rest of the tool uses only this.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace relabel::platform {

// The line ending of every line the tool writes: that of the host's text files.
#ifdef _WIN32
inline constexpr std::string_view kLineEnd = "\r\n";
#else
inline constexpr std::string_view kLineEnd = "\n";
#endif

// Makes standard output and standard error take bytes exactly as given, and keeps a
// closed standard descriptor from being reused by a file the tool opens.
void prepare_standard_streams();
bool is_terminal(int fd);

// File descriptors; failures return -1 (or an errno value, as said) with errno set.
int open_input(const std::string& path);
// Creates a new file (never an existing one) with the usual permissions of a created file.
int create_exclusive(const std::string& path);
int close_file(int fd);
// Renames `from` over `to`, replacing it atomically; returns 0 or an errno value.
int replace_file(const std::string& from, const std::string& to);
// Safe to call from a signal handler.
void remove_file(const char* path);
// Reads up to `size` bytes; returns the count (0 at end of input), or -1 with errno set.
ssize_t read_some(int fd, char* data, size_t size);
// Writes all `size` bytes; returns 0, or the errno of the failure.
int write_all(int fd, const char* data, size_t size);

// Zero-filled memory whose pages cost nothing until touched; nullptr when refused.
void* allocate_zeroed(size_t bytes);
void release_zeroed(void* memory, size_t bytes);

// Calls `handler` on an interruption (SIGINT, SIGTERM and, where it exists, SIGHUP).
// A write to a closed pipe becomes a write error instead of a silent death.
void on_interruption(void (*handler)(int));
// Ends the process by `sig` as if it had not been handled; from a handler.
void end_by_signal(int sig);

}  // namespace relabel::platform
