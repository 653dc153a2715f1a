// fork/exec plumbing for the end-to-end tests.
#include "support/tool_process.h"

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#ifdef __GLIBC__
#include <malloc.h>  // malloc_trim
#endif
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "support/build_paths.h"
#include "support/test_files.h"

namespace {

std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// pipe2(O_CLOEXEC) as any POSIX system can: the tests start programs from one thread.
int pipe_closed_on_exec(int ends[2]) {
  if (::pipe(ends) != 0) return -1;
  for (int i = 0; i < 2; ++i) ::fcntl(ends[i], F_SETFD, FD_CLOEXEC);
  return 0;
}

}  // namespace

bool testing_windows_build() { return environment("RELABEL_TEST_LINE_END") == "crlf"; }

namespace {

std::string binary_under_test() {
  std::string binary = environment("RELABEL_TEST_BINARY");
  return binary.empty() ? build_paths::relabel_binary() : std::filesystem::absolute(binary).string();
}

// True when `user` may run `binary`: tried in a child that has become that user, so
// every directory on the way is checked as the kernel checks it.
bool user_can_run(uid_t user, gid_t group, const std::filesystem::path& binary) {
  pid_t pid = fork();
  if (pid == 0) {
    if (::setgroups(0, nullptr) != 0 || ::setgid(group) != 0 || ::setuid(user) != 0) _exit(2);
    _exit(::access(binary.c_str(), X_OK) == 0 ? 0 : 1);
  }
  int status = 0;
  return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// `nobody` and the copy of the binary it runs; made once per test program, removed at
// its end.
struct SecondUser {
  std::optional<uid_t> user;
  std::string why_not;
  std::filesystem::path directory;
  std::filesystem::path binary;

  SecondUser() {
    if (!environment("RELABEL_TEST_WRAPPER").empty()) {
      why_not = "the binary runs through RELABEL_TEST_WRAPPER, as the user who runs the tests";
      return;
    }
    if (::geteuid() != 0) {
      why_not = "needs root, to run the tool as a user whom permissions bind";
      return;
    }
    struct passwd* entry = ::getpwnam("nobody");
    if (!entry) {
      why_not = "there is no user `nobody` to run the tool as";
      return;
    }
    const uid_t uid = entry->pw_uid;
    const gid_t gid = entry->pw_gid;
    std::string pattern = (std::filesystem::temp_directory_path() / "relabel-binary-XXXXXX").string();
    if (!mkdtemp(pattern.data())) {
      why_not = "cannot make a directory for a copy of the binary in " + std::filesystem::temp_directory_path().string();
      return;
    }
    directory = pattern;
    binary = directory / std::filesystem::path(binary_under_test()).filename();
    std::error_code error;
    std::filesystem::copy_file(binary_under_test(), binary, error);
    if (error || ::chmod(directory.c_str(), 0755) != 0 || ::chmod(binary.c_str(), 0755) != 0) {
      why_not = "cannot copy the binary to " + binary.string();
      return;
    }
    if (!user_can_run(uid, gid, binary)) {
      why_not = "`nobody` cannot reach " + directory.string() + " (see TMPDIR)";
      return;
    }
    user = uid;
  }
  ~SecondUser() {
    std::error_code ignored;
    if (!directory.empty()) std::filesystem::remove_all(directory, ignored);
  }
};

SecondUser& second_user() {
  static SecondUser user;
  return user;
}

}  // namespace

std::optional<uid_t> unprivileged_user(std::string* why_not) {
  SecondUser& second = second_user();
  if (why_not) *why_not = second.why_not;
  return second.user;
}

std::string with_line_ends(std::string text) {
  if (!testing_windows_build()) return text;
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

pid_t start_tool(const std::vector<std::string>& args, const std::filesystem::path& cwd,
                 const std::filesystem::path& out, const std::filesystem::path& err,
                 const ToolLimits& limits) {
  // Another user runs the copy it can reach (see unprivileged_user).
  std::vector<std::string> argv_storage = {limits.user ? second_user().binary.string() : binary_under_test()};
  if (std::string wrapper = environment("RELABEL_TEST_WRAPPER"); !wrapper.empty())
    argv_storage.insert(argv_storage.begin(), wrapper);
  argv_storage.insert(argv_storage.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : argv_storage) argv.push_back(a.data());
  argv.push_back(nullptr);
  // The child's peak memory starts from this process's resident size at the fork: give
  // freed memory back first, so the peak measured is the tool's own.
#ifdef __GLIBC__
  malloc_trim(0);
#endif
  pid_t pid = fork();
  if (pid == 0) {
    int out_fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    int err_fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out_fd < 0 || err_fd < 0 || ::chdir(cwd.c_str()) != 0) _exit(127);
    dup2(out_fd, 1);
    dup2(err_fd, 2);
    auto set_limit = [](int resource, rlim_t value) {
      struct rlimit limit = {value, value};
      if (setrlimit(resource, &limit) != 0) _exit(127);
    };
    if (limits.file_size) set_limit(RLIMIT_FSIZE, static_cast<rlim_t>(*limits.file_size));
    // The tool keeps ignoring what it was started ignoring: it starts with the
    // interruptions at their defaults, whatever the tests inherited (a script's
    // background job ignores SIGINT), but for those a test ignores on purpose.
    for (int sig : {SIGHUP, SIGINT, SIGQUIT, SIGTERM}) std::signal(sig, SIG_DFL);
    for (int sig : limits.ignored_signals) std::signal(sig, SIG_IGN);
    if (limits.user) {
      struct passwd* entry = ::getpwuid(*limits.user);
      gid_t group = entry ? entry->pw_gid : *limits.user;
      if (::setgroups(0, nullptr) != 0 || ::setgid(group) != 0 || ::setuid(*limits.user) != 0) _exit(127);
    }
    // After the change of user: a process limit binds only a user without privileges.
    if (limits.processes) set_limit(RLIMIT_NPROC, *limits.processes);
    if (limits.address_space) set_limit(RLIMIT_AS, *limits.address_space);
    if (limits.umask) ::umask(*limits.umask);
    for (const auto& [name, value] : limits.environment) ::setenv(name.c_str(), value.c_str(), 1);
    if (limits.standard_input) {
      const int in_fd = ::open(limits.standard_input->c_str(), O_RDONLY | O_CLOEXEC);
      if (in_fd < 0 || dup2(in_fd, 0) < 0) _exit(127);
    }
    if (limits.close_stdin_and_stdout) {
      ::close(0);
      ::close(1);
    }
    execvp(argv[0], argv.data());
    _exit(127);
  }
  return pid;
}

namespace {

// Collects the child's end; false when it is still running (and block is false).
bool reap_tool(pid_t pid, ToolRun& run, bool block) {
  int status = 0;
  struct rusage usage {};
  if (wait4(pid, &status, block ? 0 : WNOHANG, &usage) != pid) return false;
#ifdef __APPLE__
  run.peak_rss_kib = usage.ru_maxrss / 1024;  // bytes there, KiB elsewhere
#else
  run.peak_rss_kib = usage.ru_maxrss;
#endif
  if (WIFEXITED(status)) run.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) run.signal = WTERMSIG(status);
  return true;
}

}  // namespace

void wait_tool(pid_t pid, ToolRun& run) { reap_tool(pid, run, /*block=*/true); }

bool wait_tool_for(pid_t pid, ToolRun& run, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (reap_tool(pid, run, /*block=*/false)) return true;
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

namespace {
ToolRun run_tool_once(const std::vector<std::string>& args, const std::filesystem::path& cwd,
                      const ToolLimits& limits);
}  // namespace

ToolRun run_tool(const std::vector<std::string>& args, const std::filesystem::path& cwd,
                 const ToolLimits& limits) {
  ToolRun run = run_tool_once(args, cwd, limits);
  // The tool never fails without a message; through a wrapper (wine, when the machine is
  // loaded) the program is now and then not started at all, which looks like exit status
  // 1 with nothing printed. Such a run is tried once more.
  if (!environment("RELABEL_TEST_WRAPPER").empty() && run.exit_code == 1 && run.out.empty() && run.err.empty())
    run = run_tool_once(args, cwd, limits);
  return run;
}

namespace {
ToolRun run_tool_once(const std::vector<std::string>& args, const std::filesystem::path& cwd,
                      const ToolLimits& limits) {
  // Pipes, not files, so a lowered file-size limit cannot cut the messages short.
  int out_pipe[2], err_pipe[2];
  if (::pipe(out_pipe) != 0 || ::pipe(err_pipe) != 0) return {};
  pid_t pid = start_tool(args, cwd, "/dev/fd/" + std::to_string(out_pipe[1]),
                         "/dev/fd/" + std::to_string(err_pipe[1]), limits);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  ToolRun run;
  // Read until the child has ended and the pipes are drained. Waiting for the pipes to
  // close is not enough: helpers of a wrapper (wine's services) may keep them open.
  struct pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&run.out, &run.err};
  for (int fd : {out_pipe[0], err_pipe[0]}) ::fcntl(fd, F_SETFL, O_NONBLOCK);
  for (bool ended = false;;) {
    ::poll(fds, 2, ended ? 0 : 20);
    bool any = false;
    for (int i = 0; i < 2; ++i) {
      char buffer[4096];
      ssize_t n;
      while ((n = ::read(fds[i].fd, buffer, sizeof buffer)) > 0) {
        sinks[i]->append(buffer, static_cast<size_t>(n));
        any = true;
      }
    }
    if (ended && !any) break;
    if (!ended) ended = reap_tool(pid, run, /*block=*/false);
  }
  ::close(out_pipe[0]);
  ::close(err_pipe[0]);
  return run;
}
}  // namespace

bool still_running(pid_t pid) {
  siginfo_t info{};
  return ::waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0;
}

HoldingProcess::HoldingProcess(const std::string& program, const std::filesystem::path& cwd,
                               const std::vector<std::string>& args, bool wrapped) {
  int to_child[2], from_child[2];
  // Close-on-exec, so that the tool started later holds no end of them.
  if (pipe_closed_on_exec(to_child) != 0 || pipe_closed_on_exec(from_child) != 0) return;
  std::vector<std::string> argv_storage;
  if (std::string wrapper = environment("RELABEL_TEST_WRAPPER"); wrapped && !wrapper.empty())
    argv_storage.push_back(wrapper);
  argv_storage.push_back(std::filesystem::absolute(program).string());
  argv_storage.insert(argv_storage.end(), args.begin(), args.end());
  pid_ = ::fork();
  if (pid_ == 0) {
    ::dup2(to_child[0], 0);
    ::dup2(from_child[1], 1);
    std::vector<char*> argv;
    for (std::string& a : argv_storage) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (::chdir(cwd.c_str()) == 0) ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(to_child[0]);
  ::close(from_child[1]);
  release_fd_ = to_child[1];
  // Wait for its word that it holds.
  std::string said;
  struct pollfd fd = {from_child[0], POLLIN, 0};
  while (said.find("held") == std::string::npos && ::poll(&fd, 1, 60000) == 1) {
    char buffer[64];
    ssize_t n = ::read(from_child[0], buffer, sizeof buffer);
    if (n <= 0) break;
    said.append(buffer, size_t(n));
  }
  ::close(from_child[0]);
  held_ = said.find("held") != std::string::npos;
}

void HoldingProcess::release() {
  if (release_fd_ >= 0) ::close(release_fd_);
  release_fd_ = -1;
  if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
  pid_ = -1;
}
