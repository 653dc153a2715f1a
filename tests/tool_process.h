// Runs the built relabel binary as a child process in a given directory, the way a
// user's shell would, and collects what it printed and how it ended.
// Used by the end-to-end tests.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

struct ToolRun {
  int exit_code = -1;  // -1 when ended by a signal
  int signal = 0;
  long peak_rss_kib = 0;
  std::string out;
  std::string err;
};

struct ToolLimits {
  std::optional<off_t> file_size;  // RLIMIT_FSIZE, with SIGXFSZ ignored
  std::optional<mode_t> umask;
};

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
