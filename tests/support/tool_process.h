// Runs the relabel binary as a child process in a given directory, the way a user's
// shell would, and collects what it printed and how it ended. Used by the end-to-end
// tests. The binary is the one built here, or the one named by RELABEL_TEST_BINARY,
// started through RELABEL_TEST_WRAPPER when that is set (e.g. wine for the Windows
// build); RELABEL_TEST_LINE_END=crlf says that binary ends its lines with CRLF.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <sys/resource.h>
#include <sys/types.h>
#include <vector>

// True when the binary under test is the Windows build: POSIX-only cases are skipped.
bool testing_windows_build();

// `text` with each line feed turned into the line ending of the binary under test.
std::string with_line_ends(std::string text);

struct ToolRun {
  int exit_code = -1;  // -1 when ended by a signal
  int signal = 0;
  long peak_rss_kib = 0;
  std::string out;
  std::string err;
};

struct ToolLimits {
  std::optional<off_t> file_size;  // RLIMIT_FSIZE, SIGXFSZ left as the shell leaves it
  std::optional<rlim_t> address_space;  // RLIMIT_AS, in bytes
  std::optional<rlim_t> processes;      // RLIMIT_NPROC: threads count too
  std::optional<uid_t> user;            // run as this user (and its group), from root
  std::vector<int> ignored_signals;     // ignored when the tool starts, as nohup does
  std::optional<mode_t> umask;
  bool close_stdin_and_stdout = false;
  std::optional<std::filesystem::path> standard_input;  // a file to read standard input from
  std::vector<std::pair<std::string, std::string>> environment;  // variables set for the tool
};

// The user `nobody`, for the cases that need a user whom permissions bind. None when
// the tests do not run as root, when there is no such user or when it cannot reach a
// copy of the binary; `why_not` then says which, for the skip message. A run with
// ToolLimits::user starts that copy, which lies in a directory of its own that any user
// can reach: the build tree itself may lie where only its owner can go (a clone under
// a home directory of mode 0700, or in `mktemp -d`).
std::optional<uid_t> unprivileged_user(std::string* why_not = nullptr);

// Runs relabel with `args` (not counting the program name) in `cwd`.
ToolRun run_tool(const std::vector<std::string>& args, const std::filesystem::path& cwd,
                 const ToolLimits& limits = {});

// Starts relabel with `args` in `cwd`, its standard output and standard error going to
// the given files. Returns the child's pid.
pid_t start_tool(const std::vector<std::string>& args, const std::filesystem::path& cwd,
                 const std::filesystem::path& out, const std::filesystem::path& err,
                 const ToolLimits& limits = {});

// Waits for the child and fills exit_code, signal and peak_rss_kib.
void wait_tool(pid_t pid, ToolRun& run);

// Waits up to `limit` for the child to end, filling `run` as wait_tool does; false when
// it is still running then (it is left running, not reaped).
bool wait_tool_for(pid_t pid, ToolRun& run, std::chrono::milliseconds limit);

// Whether the child `pid` is still running (it is not reaped).
bool still_running(pid_t pid);

// Another program that holds something (a file open, a lock) for a test, started through
// the same wrapper as the tool, in `cwd`, with `args`: it says "held" on its standard
// output once it holds, and lets go when its standard input ends, which release() or the
// destructor brings about.
class HoldingProcess {
 public:
  // `wrapped`: started through RELABEL_TEST_WRAPPER, as a program of the build under test.
  HoldingProcess(const std::string& program, const std::filesystem::path& cwd, const std::vector<std::string>& args,
                 bool wrapped = true);
  ~HoldingProcess() { release(); }
  HoldingProcess(const HoldingProcess&) = delete;
  HoldingProcess& operator=(const HoldingProcess&) = delete;
  bool held() const { return held_; }
  void release();

 private:
  pid_t pid_ = -1;
  int release_fd_ = -1;
  bool held_ = false;
};
