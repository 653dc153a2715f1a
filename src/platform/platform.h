// Everything that differs between POSIX systems and Windows, in one place: opening,
// reading, writing and replacing files, file identity, zeroed memory for large tables,
// interruption signals, terminals and the text line ending. posix.cpp (with
// posix_extensions.*) and windows*.cpp beside it implement it, each file private to its
// system; the rest of the tool uses only this.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/compiler.h"

namespace relabel::platform {

// The line ending of every line the tool writes: that of the host's text files; the
// characters that end a directory's name in a path; and those that end a path's directory
// part (on Windows also a drive's colon: C:g.txt is g.txt in drive C's current folder).
#if RELABEL_WINDOWS
inline constexpr std::string_view kLineEnd = "\r\n";
inline constexpr std::string_view kPathSeparators = "/\\";
inline constexpr std::string_view kDirectoryPartEnds = "/\\:";
#else
inline constexpr std::string_view kLineEnd = "\n";
inline constexpr std::string_view kPathSeparators = "/";
inline constexpr std::string_view kDirectoryPartEnds = "/";
#endif

// How many of `path`'s first bytes name its directory, the last separator (or a drive's
// colon) included; 0 for a name in the working directory.
inline size_t directory_part_length(std::string_view path) {
  const size_t last = path.find_last_of(kDirectoryPartEnds);
  return last == std::string_view::npos ? 0 : last + 1;
}

// Whether `path` starts with a drive (C:g.txt, C:\data\g.txt): a prefix put before it
// would leave a colon inside a name, which Windows reads as a stream of another file
// (preprocessed_C:g.txt, the stream g.txt of the file preprocessed_C). Never on POSIX,
// where a colon is a character like any other.
inline bool starts_with_drive(std::string_view path) {
#if RELABEL_WINDOWS
  const char c = path.size() >= 2 ? path[0] : 0;
  return path.size() >= 2 && path[1] == ':' && ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'));
#else
  (void)path;
  return false;
#endif
}

// The command-line arguments as UTF-8 (on Windows from the wide command line, so names
// outside the ANSI code page survive). Paths given to this layer are UTF-8 too.
std::vector<std::string> arguments(int argc, char** argv);

// Makes standard output and standard error take bytes exactly as given, and keeps a
// closed standard descriptor from being reused by a file the tool opens.
void prepare_standard_streams();
// Sets the allocator for the limits the process runs under, before any thread starts.
void fit_allocator_to_limits();
bool is_terminal(int fd);
// Processors this process may run on (its CPU affinity, so taskset and container limits
// count), at least 1.
unsigned usable_processors();
// Columns of the terminal on `fd`, or 0 when unknown.
int terminal_width(int fd);

// Every call below that can fail returns 0 or the errno value of the failure (on
// Windows the one that stands for its error code), and never leaves it to errno; what
// it gives back goes to an out-parameter.

// Opens `path` for reading into `fd` (-1 on failure).
int open_input(const std::string& path, int& fd);
// Creates a new file (never an existing one) with the usual permissions of a created
// file, open for writing in `fd` (-1 on failure). It can be removed while still open.
int create_exclusive(const std::string& path, int& fd);
int close_file(int fd);
// Renames `from` over `to`, replacing it atomically.
int replace_file(const std::string& from, const std::string& to);
// How the earlier version of an output is kept while both outputs are put in place: as a
// second name (a hard link; the final name never goes missing), or moved aside. On
// Windows a name of a file another program holds open can be neither removed nor
// renamed, so a link made to it could not be cleaned up: there it is moved aside, which
// fails cleanly while the file is held.
#if RELABEL_WINDOWS
inline constexpr bool kKeepEarlierAsLink = false;
#else
inline constexpr bool kKeepEarlierAsLink = true;
#endif
// Makes `link` another name of the existing file `existing`.
int link_file(const std::string& existing, const std::string& link);
// Safe to call from a signal handler.
void remove_file(const char* path);
// Reads up to `size` bytes; `got` is the count, 0 at end of input.
int read_some(int fd, char* data, size_t size, size_t& got);
// Writes all `size` bytes.
int write_all(int fd, const char* data, size_t size);

// Which file a name or descriptor is: equal for two names of one file.
struct FileId {
  uint64_t device = 0;
  uint64_t file = 0;
  bool operator==(const FileId&) const = default;
};
struct FileStatus {
  FileId id;
  bool is_directory = false;
  bool is_other = false;  // neither a regular file nor a directory: a device, a FIFO, a socket
  unsigned permissions = 0;  // the mode's permission bits
  uint64_t size = 0;         // bytes, for a regular file
};
// Status of what `path` names, symbolic links followed.
int file_status(const std::string& path, FileStatus& status);
int file_status(int fd, FileStatus& status);
// The name `path` leads to once symbolic links in its last component are followed
// (the name itself when it is none, or where links are not followed).
int follow_links(const std::string& path, std::string& target);
// Whether this process may replace the existing file `path` by renaming another file
// over it: it may open it for writing, and in a directory with the sticky bit (a shared
// one such as /tmp) the file or the directory is its own.
int check_replaceable(const std::string& path);
// Gives the open file `fd` the permission bits `permissions`.
int set_permissions(int fd, unsigned permissions);

// An exclusive lock among processes on one directory, held while outputs are put in
// place there, so that runs replacing the same files do it one after another. The
// system lets go of it when the process ends, however it ends: nothing stale is left.
class DirectoryLock {
 public:
  DirectoryLock() = default;
  ~DirectoryLock();
  DirectoryLock(const DirectoryLock&) = delete;
  DirectoryLock& operator=(const DirectoryLock&) = delete;
  // Finds the directory (`directory` ends with its separator; empty for the current one)
  // and which one it is.
  int open(const std::string& directory);
  const FileId& id() const { return id_; }
  // Takes the lock, waiting at most `timeout_ms`: 0 once held, ETIMEDOUT when another
  // process held it all that time, another errno value when the file system offers no
  // such lock.
  int lock(unsigned timeout_ms);

 private:
  FileId id_;
  intptr_t handle_ = -1;  // a descriptor on POSIX, a mutex handle on Windows
  bool held_ = false;
};

// A wait for input that another thread can end: reads on an input that may block
// forever (a pipe, a FIFO, a terminal) also watch this, and fail with ECANCELED once
// wake() was called. Regular files never wait on it.
class InputWakeup {
 public:
  explicit InputWakeup(int input_fd);  // arms itself only for inputs that may block
  ~InputWakeup();
  InputWakeup(const InputWakeup&) = delete;
  InputWakeup& operator=(const InputWakeup&) = delete;
  // read_some, unless wake() was called: then ECANCELED.
  int read(int fd, char* data, size_t size, size_t& got);
  void wake();
  // Forgets the calls to wake() so far: reads wait for input again.
  void rearm();

 private:
  int wait_fd_ = -1;
  int wake_fd_ = -1;
};

// The memory this process may use, in bytes: the least of the machine's physical memory,
// the limit of the control group it runs in (a container's), and its address-space and
// data limits (ulimit -v, -d); on Windows, of the physical memory and the job object's
// limit. 0 when none is told.
uint64_t usable_memory();

// Zero-filled memory whose pages cost nothing until touched; nullptr when refused.
void* allocate_zeroed(size_t bytes);
void release_zeroed(void* memory, size_t bytes);
// Zeroed memory of `new_bytes` (more than `bytes`) that begins with the `bytes` at
// `memory`, which it replaces; where the system can (Linux), without copying them. The
// pages beyond `bytes` cost nothing until touched. nullptr when refused: `memory` is
// then kept.
void* grow_zeroed(void* memory, size_t bytes, size_t new_bytes);
// Zeroed memory of `bytes` at exactly `address` (a multiple of 64 KiB), for state whose
// place in memory must not vary from run to run; nullptr when the system will not give
// that address (something lies there already). Given back by release_zeroed_at.
void* allocate_zeroed_at(uintptr_t address, size_t bytes);
void release_zeroed_at(void* memory, size_t bytes);

// Calls `handler` on an interruption: SIGINT, SIGTERM and, where they exist, SIGHUP,
// SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM and SIGPROF (every signal that would end
// the process silently); Ctrl+C, Ctrl+Break and closing the console on Windows. Signals
// that were ignored when the process started (nohup) stay ignored. A write to a closed pipe
// becomes a write error, and a file-size limit a "File too large" write error, instead
// of a silent death.
void on_interruption(void (*handler)(int));
// Ends the process by `sig` as if it had not been handled; from a handler.
void end_by_signal(int sig);

// While one lives, interruptions wait: they take effect when it dies. For steps that
// must not be cut in two, such as replacing both outputs. Only on the thread that runs
// while no other thread of the tool does.
class InterruptionsHeld {
 public:
  InterruptionsHeld();
  ~InterruptionsHeld();
  InterruptionsHeld(const InterruptionsHeld&) = delete;
  InterruptionsHeld& operator=(const InterruptionsHeld&) = delete;

 private:
  alignas(16) unsigned char saved_[256];  // the blocked set before, on POSIX
};

}  // namespace relabel::platform
