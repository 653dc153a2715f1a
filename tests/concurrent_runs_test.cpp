// End-to-end tests of runs that write the same outputs at the same time: their commits
// take turns, so the two final names always hold one run's pair, the last to commit
// wins with both of its files, a failed run never undoes another's success, and a run
// stuck in its commit makes others fail after a bounded wait instead of waiting forever.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "support/build_paths.h"
#include "support/tool_fixture.h"

namespace {

namespace fs = std::filesystem;
using testing_files::read_file;
using testing_files::write_file;
using Clock = std::chrono::steady_clock;

struct Outputs {
  std::string input, edges, table;
};

// One small graph per `k`, each with its own node count, so every output tells which
// run wrote it.
Outputs outputs_of(int k) {
  Outputs g;
  std::string body;
  for (int i = 0; i <= k; ++i) body += std::to_string(100 + i) + " " + std::to_string(101 + i) + "\n";
  g.input = graph(k + 2, k + 1, body);
  g.edges = std::to_string(k + 2) + "\t" + std::to_string(k + 1) + "\n";
  for (int i = 0; i <= k; ++i) g.edges += std::to_string(i) + "\t" + std::to_string(i + 1) + "\n";
  for (int i = 0; i <= k + 1; ++i) g.table += std::to_string(i) + "\t" + std::to_string(100 + i) + "\n";
  g.edges = with_line_ends(g.edges);
  g.table = with_line_ends(g.table);
  return g;
}

// The lock holder of the build under test (RELABEL_TEST_LOCK_HOLDER, started through the
// wrapper), or this build's own, started directly: its lock is the system's, whichever
// build takes it on Linux.
std::string holder_program() {
  const char* program = std::getenv("RELABEL_TEST_LOCK_HOLDER");
  return program && *program ? program : build_paths::commit_lock_holder();
}
bool holder_is_wrapped() {
  const char* program = std::getenv("RELABEL_TEST_LOCK_HOLDER");
  return program && *program;
}

const std::string kLockedTooLong =
    "relabel: .: cannot replace the outputs in this directory: a process held a lock on it for the whole 10 s the run "
    "waited; nothing was changed\n";

class ConcurrentRuns : public ToolFixture {
 protected:
  // The temporary files of runs that have not ended.
  std::set<std::string> temporaries() const {
    std::set<std::string> names;
    for (const std::string& name : entries())
      if (name.find(".tmp") != std::string::npos) names.insert(name);
    return names;
  }
};

TEST_F(ConcurrentRuns, CommitWaitsWhileAnotherHoldsItsDirectory) {
  // Another process holds the lock a run takes to put its outputs in place: the run
  // waits for it (a bounded time), and only for it: a lock on another folder does not
  // slow it.
  const Outputs g = outputs_of(2);
  write_file(dir() / "g.txt", g.input);
  fs::create_directory(dir() / "other");
  struct Case {
    const char* name;
    const char* locked;       // the folder the other process locks
    double release_after_s;   // when it lets go; never within the test for a negative value
    std::string err;          // what the run says; empty when it succeeds
  } cases[] = {
      {"a lock on another folder", "other/", -1, ""},
      {"let go after a second", "", 1, ""},
      {"held past the wait", "", -1, kLockedTooLong},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    plant_earlier_outputs();
    HoldingProcess holder(holder_program(), dir(), {c.locked}, holder_is_wrapped());
    ASSERT_TRUE(holder.held());
    const Clock::time_point start = Clock::now();
    testing_files::TempDir capture;
    pid_t pid = start_tool({"g.txt"}, dir(), capture.path() / "out", capture.path() / "err");
    if (c.release_after_s > 0) {
      std::this_thread::sleep_for(std::chrono::duration<double>(c.release_after_s));
      // Still waiting, with the earlier outputs in place.
      EXPECT_TRUE(still_running(pid));
      EXPECT_EQ(read_file(dir() / "preprocessed_g.txt"), "earlier edges\n");
      holder.release();
    }
    ToolRun run;
    wait_tool(pid, run);
    const double took = std::chrono::duration<double>(Clock::now() - start).count();
    EXPECT_EQ(read_file(capture.path() / "err"), with_line_ends(c.err));
    if (c.err.empty()) {
      EXPECT_EQ(run.exit_code, 0);
      EXPECT_EQ(read_file(dir() / "preprocessed_g.txt"), g.edges);
      EXPECT_EQ(read_file(dir() / "matching_table_g.txt"), g.table);
      if (*c.locked) EXPECT_LT(took, 8.0) << "the run waited for a lock on another folder";
      EXPECT_EQ(entries(), (std::set<std::string>{"g.txt", "other", "preprocessed_g.txt", "matching_table_g.txt"}));
    } else {
      EXPECT_EQ(run.exit_code, 1);
      EXPECT_GE(took, 9.5);
      expect_earlier_outputs_untouched({"g.txt", "other"});
    }
  }
}

// Folders that are links to one another, the POSIX way.
class PosixConcurrentRuns : public ConcurrentRuns {
 protected:
  void SetUp() override {
    if (testing_windows_build()) GTEST_SKIP() << "symbolic links to folders, the POSIX way";
  }
};

// Runs with the rename hook loaded into the tool: native Linux builds only.
class HookedRuns : public ConcurrentRuns {
 protected:
  void SetUp() override {
    const char* wrapper = std::getenv("RELABEL_TEST_WRAPPER");
    if (testing_windows_build() || (wrapper && *wrapper))
      GTEST_SKIP() << "the rename hook loads only into a native Linux build of the tool";
  }

  // Starts a run on g.txt whose first rename pauses `pause_ms` (and whose second fails
  // when `fail_second`), and waits until the pause has begun.
  pid_t start_paused_run(const fs::path& capture, int pause_ms, bool fail_second) {
    const fs::path mark = capture / "paused";
    ToolLimits hooked;
    std::string asan_options = std::getenv("ASAN_OPTIONS") ? std::getenv("ASAN_OPTIONS") : "";
    // The hook comes before the sanitizer's runtime in the list of libraries.
    hooked.environment = {{"LD_PRELOAD", build_paths::rename_hook()},
                          {"ASAN_OPTIONS", asan_options + (asan_options.empty() ? "" : ":") + "verify_asan_link_order=0"},
                          {"RELABEL_HOOK_MARK", mark.string()},
                          {"RELABEL_HOOK_PAUSE_MS", std::to_string(pause_ms)}};
    if (fail_second) hooked.environment.push_back({"RELABEL_HOOK_FAIL_SECOND", "1"});
    pid_t pid = start_tool({"g.txt"}, dir(), capture / "out", capture / "err", hooked);
    for (int i = 0; i < 3000 && !fs::exists(mark) && still_running(pid); ++i) ::usleep(10000);
    EXPECT_TRUE(fs::exists(mark)) << read_file(capture / "err");
    return pid;
  }
};

TEST_F(HookedRuns, ACommitInProgressIsNeverMixedWithAnother) {
  // Run A has put its edge list in place and pauses before its table; run B, on the
  // input as it is now, commits meanwhile. Whether A's table then goes in or fails (and A
  // puts the earlier edge list back), B commits after A and both final names hold B's
  // pair.
  const Outputs a = outputs_of(1), b = outputs_of(2);
  for (bool a_fails : {false, true}) {
    SCOPED_TRACE(a_fails ? "A's second rename fails" : "A's commit is slow");
    plant_earlier_outputs();
    write_file(dir() / "g.txt", a.input);
    testing_files::TempDir capture_a;
    pid_t run_a = start_paused_run(capture_a.path(), 2000, a_fails);
    write_file(dir() / "g.txt", b.input);
    ToolRun b_run = run_tool({"g.txt"}, dir());
    ToolRun a_run;
    wait_tool(run_a, a_run);
    EXPECT_EQ(b_run.exit_code, 0) << b_run.err;
    if (a_fails) {
      EXPECT_EQ(a_run.exit_code, 1);
      EXPECT_EQ(read_file(capture_a.path() / "err"), "relabel: matching_table_g.txt: cannot replace: Input/output error\n");
    } else {
      EXPECT_EQ(a_run.exit_code, 0) << read_file(capture_a.path() / "err");
    }
    EXPECT_EQ(read_file(dir() / "preprocessed_g.txt"), b.edges);
    EXPECT_EQ(read_file(dir() / "matching_table_g.txt"), b.table);
    EXPECT_EQ(entries(), (std::set<std::string>{"g.txt", "preprocessed_g.txt", "matching_table_g.txt"}));
  }
}

TEST_F(HookedRuns, ACommitterThatStopsOrDiesHoldsNoOneForever) {
  // Run A stops in the middle of its commit: B gives up after its bounded wait, having
  // changed nothing, and A, continued, completes. Run A is killed there instead: the
  // system lets go of its lock, and B commits at once.
  const Outputs a = outputs_of(1), b = outputs_of(2);
  for (int sig : {SIGSTOP, SIGKILL}) {
    SCOPED_TRACE(sig == SIGSTOP ? "stopped" : "killed");
    testing_files::TempDir capture_a;
    plant_earlier_outputs();
    write_file(dir() / "g.txt", a.input);
    pid_t run_a = start_paused_run(capture_a.path(), 3000, false);
    ::kill(run_a, sig);
    write_file(dir() / "g.txt", b.input);
    const Clock::time_point start = Clock::now();
    ToolRun b_run = run_tool({"g.txt"}, dir());
    const double took = std::chrono::duration<double>(Clock::now() - start).count();
    if (sig == SIGSTOP) {
      EXPECT_EQ(b_run.exit_code, 1);
      EXPECT_EQ(b_run.err, kLockedTooLong);
      EXPECT_GE(took, 9.5);
      // A's edge list is in; B's files are nowhere, and left no temporary behind: A's
      // table temporary (and the earlier edge list it keeps aside) are all there is.
      EXPECT_EQ(read_file(dir() / "preprocessed_g.txt"), a.edges);
      EXPECT_EQ(temporaries().size(), 2u);
      ::kill(run_a, SIGCONT);
      ToolRun a_run;
      wait_tool(run_a, a_run);
      EXPECT_EQ(a_run.exit_code, 0);
      EXPECT_EQ(read_file(dir() / "preprocessed_g.txt"), a.edges);
      EXPECT_EQ(read_file(dir() / "matching_table_g.txt"), a.table);
      EXPECT_EQ(temporaries(), std::set<std::string>{});
    } else {
      ToolRun a_run;
      wait_tool(run_a, a_run);
      EXPECT_EQ(a_run.signal, SIGKILL);
      EXPECT_EQ(b_run.exit_code, 0) << b_run.err;
      EXPECT_LT(took, 5.0) << "a dead run's lock held the next one";
      EXPECT_EQ(read_file(dir() / "preprocessed_g.txt"), b.edges);
      EXPECT_EQ(read_file(dir() / "matching_table_g.txt"), b.table);
      for (const std::string& name : temporaries()) fs::remove(dir() / name);  // what SIGKILL leaves
    }
  }
}

TEST_F(PosixConcurrentRuns, ManyRunsIntoSharedFoldersKeepEveryPairWhole) {
  // Runs on d0/g.txt ... d5/g.txt at once, whose output folders are links to two shared
  // folders X and Y, half of them with the edge list in X and the table in Y, half the
  // other way round (so their locks are taken in opposite name orders). After every
  // round X/g.txt and Y/g.txt are one run's pair, and no temporary is left.
  constexpr int kRuns = 6, kRounds = 40;
  fs::create_directory(dir() / "X");
  fs::create_directory(dir() / "Y");
  std::vector<Outputs> runs;
  for (int k = 0; k < kRuns; ++k) {
    runs.push_back(outputs_of(k));
    const std::string d = "d" + std::to_string(k);
    fs::create_directory(dir() / d);
    write_file(dir() / d / "g.txt", runs[k].input);
    fs::create_directory_symlink(k % 2 ? "Y" : "X", dir() / ("preprocessed_" + d));
    fs::create_directory_symlink(k % 2 ? "X" : "Y", dir() / ("matching_table_" + d));
  }
  testing_files::TempDir capture;
  int mixed = 0;
  for (int round = 0; round < kRounds; ++round) {
    std::vector<pid_t> pids;
    for (int k = 0; k < kRuns; ++k) {
      const std::string n = std::to_string(k);
      pids.push_back(start_tool({"d" + n + "/g.txt"}, dir(), capture.path() / ("out" + n), capture.path() / ("err" + n)));
    }
    for (int k = 0; k < kRuns; ++k) {
      ToolRun run;
      wait_tool(pids[k], run);
      EXPECT_EQ(run.exit_code, 0) << read_file(capture.path() / ("err" + std::to_string(k)));
    }
    const std::string x = read_file(dir() / "X" / "g.txt"), y = read_file(dir() / "Y" / "g.txt");
    bool whole = false;
    for (int k = 0; k < kRuns; ++k) {
      const std::string& edges = k % 2 ? y : x;
      const std::string& table = k % 2 ? x : y;
      whole |= edges == runs[k].edges && table == runs[k].table;
    }
    mixed += !whole;
    EXPECT_EQ(std::distance(fs::directory_iterator(dir() / "X"), fs::directory_iterator()), 1);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir() / "Y"), fs::directory_iterator()), 1);
  }
  EXPECT_EQ(mixed, 0) << "of " << kRounds << " rounds";
}

}  // namespace
