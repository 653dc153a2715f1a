// End-to-end robustness of the relabel binary: write failures at several points, bad
// output paths, unusual inputs, interruption by signals, and hostile inputs that must
// be handled in bounded memory. Every failure must exit 1 with one message, keep the
// files of an earlier run and leave no temporary file behind.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include "support/budget.h"
#include "support/build_paths.h"
#include "support/bzip2_files.h"
#include "support/gzip_files.h"
#include "support/xz_files.h"
#include "support/sanitizers.h"
#include "support/tool_fixture.h"

namespace {

namespace fs = std::filesystem;
using testing_files::read_file;
using testing_files::write_file;

// Peak memory says something about the tool only for a native build without a
// sanitizer, whose own bookkeeping dominates.
bool measures_memory() {
  if (testing_sanitizers::any()) return false;
  // Through a wrapper (Wine, qemu) the process measured and limited is the wrapper, whose
  // memory and address space are its own (an emulator's translation cache), not the tool's.
  const char* wrapper = std::getenv("RELABEL_TEST_WRAPPER");
  return !testing_windows_build() && !(wrapper && *wrapper);
}

// Runs whose memory is bounded as for two workers (W + 2 chunks in flight): on a machine of
// many processors the tool would hold more chunks at once, which is not what these bounds test.
ToolLimits as_on_two_processors() {
  ToolLimits limits;
  if (measures_memory()) limits.environment = {{"LD_PRELOAD", build_paths::processors_hook()}, {"RELABEL_HOOK_PROCESSORS", "2"}};
  return limits;
}

const std::string kHead = "# Directed graph\n# Example\n";

// `pairs` pairs over `nodes` ten-digit ids, in a fixed pseudo-random order.
std::string body_of(int pairs, int nodes) {
  std::string body;
  uint32_t x = 12345;
  for (int i = 0; i < 2 * pairs; ++i) {
    x = x * 1103515245 + 12345;
    body += std::to_string(1000000000 + (x >> 8) % nodes) + (i % 2 ? "\n" : "\t");
  }
  return body;
}

using Robustness = ToolFixture;

// SIGXFSZ is left at its default, which would kill the tool silently if it did not
// ignore it.
TEST_F(Robustness, WriteFailureAtAnyPointKeepsEarlierOutputs) {
  if (testing_windows_build()) GTEST_SKIP() << "needs RLIMIT_FSIZE";
  write_file(dir() / "g.txt", graph(2000, 1000, body_of(1000, 2000)));
  expect_write_failures_keep_earlier_outputs("g.txt", /*side_by_side=*/false);
}

TEST_F(Robustness, OutputDirectoryThatIsAFile) {
  fs::create_directory(dir() / "data");
  write_file(dir() / "data" / "g.txt", graph(2, 1, "1 2\n"));
  write_file(dir() / "preprocessed_data", "a plain file\n");
  ToolRun run = run_tool({"data/g.txt"}, dir());
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.err.rfind("relabel: preprocessed_data/g.txt: cannot create: ", 0), 0u) << run.err;
  if (!testing_windows_build()) EXPECT_EQ(run.err, "relabel: preprocessed_data/g.txt: cannot create: Not a directory\n");
  EXPECT_EQ(entries(), (std::set<std::string>{"data", "preprocessed_data"}));
}

TEST_F(Robustness, ClosedStandardOutputIsAnError) {
  if (testing_windows_build()) GTEST_SKIP() << "closes descriptors the POSIX way";
  // With standard input and output closed, the input and the edge list would get
  // descriptors 0 and 1, and the count echo would land in the edge list.
  write_file(dir() / "g.txt", graph(2, 1, "1 2\n"));
  plant_earlier_outputs();
  ToolLimits limits;
  limits.close_stdin_and_stdout = true;
  ToolRun run = run_tool({"g.txt"}, dir(), limits);
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.err, "relabel: standard output: write error: Bad file descriptor\n");
  expect_earlier_outputs_untouched();
}

TEST_F(Robustness, FifoWithNothingWritten) {
  if (testing_windows_build()) GTEST_SKIP() << "needs a FIFO";
  ASSERT_EQ(::mkfifo((dir() / "g.txt").c_str(), 0600), 0);
  plant_earlier_outputs();
  testing_files::TempDir capture;
  pid_t pid = start_tool({"g.txt"}, dir(), capture.path() / "out", capture.path() / "err");
  ::close(::open((dir() / "g.txt").c_str(), O_WRONLY));  // a writer that writes nothing
  ToolRun run;
  wait_tool(pid, run);
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(read_file(capture.path() / "err"), "relabel: g.txt: the input is empty\n");
  expect_earlier_outputs_untouched();
}

// Feeds a large generated input into a FIFO but stops halfway, so the tool is caught
// mid-run with both temporary files... the first one, at least, partly written.
class Interrupted : public Robustness {
 protected:
  void SetUp() override {
    if (testing_windows_build()) GTEST_SKIP() << "needs POSIX signals and a FIFO";
  }
  pid_t start_and_feed_half(const ToolLimits& limits = {}) {
    fifo_ = dir() / "g.txt";
    EXPECT_EQ(::mkfifo(fifo_.c_str(), 0600), 0);
    plant_earlier_outputs();
    pid_t pid = start_tool({"g.txt"}, dir(), capture_.path() / "out", capture_.path() / "err", limits);
    writer_ = ::open(fifo_.c_str(), O_WRONLY);
    std::string half = graph(400000, 400000, "") + half_body();
    EXPECT_EQ(::write(writer_, half.data(), half.size()), ssize_t(half.size()));
    // Wait until the tool has echoed the counts: it is then inside the run.
    for (int i = 0; i < 1000 && read_file(capture_.path() / "out").empty(); ++i) ::usleep(5000);
    ::usleep(100000);
    return pid;
  }
  void TearDown() override {
    if (writer_ >= 0) ::close(writer_);
  }
  static std::string half_body() { return body_of(200000, 100000); }
  fs::path fifo_;
  int writer_ = -1;
  testing_files::TempDir capture_;
};

TEST_F(Interrupted, BySignalRemovesTemporariesAndEndsBySignal) {
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(sig);
    pid_t pid = start_and_feed_half();
    bool had_temporary = false;
    for (const auto& name : entries()) had_temporary |= name.find(".tmp-") != std::string::npos;
    EXPECT_TRUE(had_temporary);
    ::kill(pid, sig);
    ToolRun run;
    if (!wait_tool_for(pid, run, std::chrono::seconds(10))) {
      ::kill(pid, SIGKILL);
      wait_tool(pid, run);
      ADD_FAILURE() << "still running 10 s after signal " << sig;
    }
    EXPECT_EQ(run.signal, sig);
    ::close(writer_);
    writer_ = -1;
    fs::remove(fifo_);
    expect_earlier_outputs_untouched({});
  }
}

TEST_F(Interrupted, SignalsIgnoredAtStartStayIgnored) {
  // As under nohup, or after trap '' INT in a script.
  ToolLimits limits;
  limits.ignored_signals = {SIGHUP, SIGINT};
  pid_t pid = start_and_feed_half(limits);
  ::kill(pid, SIGHUP);
  ::kill(pid, SIGINT);
  std::string rest = half_body();
  EXPECT_EQ(::write(writer_, rest.data(), rest.size()), ssize_t(rest.size()));
  ::close(writer_);
  writer_ = -1;
  ToolRun run;
  wait_tool(pid, run);
  EXPECT_EQ(run.signal, 0);
  EXPECT_EQ(run.exit_code, 0) << read_file(capture_.path() / "err");
  // Only the warning about the declared nodes no pair reached.
  EXPECT_EQ(read_file(capture_.path() / "err").rfind("relabel: g.txt: warning: ", 0), 0u);
  EXPECT_EQ(std::count(std::istreambuf_iterator<char>(*std::make_unique<std::ifstream>(dir() / "preprocessed_g.txt")),
                       std::istreambuf_iterator<char>(), '\n'),
            400001);
}

// The writer stays open and silent once the input holds everything the run needs: a
// pair that is already an error, the E-th pair's line, or the header alone when E is 0.
// The tool must end without waiting for it.
TEST_F(Robustness, StalledFifoDoesNotDelayTheEnd) {
  if (testing_windows_build()) GTEST_SKIP() << "needs a FIFO";
  struct Case {
    std::string input;
    int exit_code;
    std::string err, edge_list;  // the edge list on success
  };
  const Case cases[] = {
      {graph(1, 5, "1 2\n"), 1,
       "relabel: g.txt:5: id 2 is one more distinct id than the 1 node the count line declares\n", ""},
      {graph(2, 1, "7 8\n"), 0, "", "2\t1\n0\t1\n"},
      {graph(2, 2, "7 8\n8 7\n"), 0, "", "2\t2\n0\t1\n1\t0\n"},
      {graph(2, 0, ""), 0,
       "relabel: g.txt: warning: 2 of 2 declared nodes appear in no pair; their matching-table rows hold 0\n",
       "2\t0\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    const fs::path fifo = dir() / "g.txt";
    fs::remove(fifo);
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    plant_earlier_outputs();
    testing_files::TempDir capture;
    pid_t pid = start_tool({"g.txt"}, dir(), capture.path() / "out", capture.path() / "err");
    int writer = ::open(fifo.c_str(), O_WRONLY);
    ASSERT_EQ(::write(writer, c.input.data(), c.input.size()), ssize_t(c.input.size()));
    ToolRun run;
    const bool ended = wait_tool_for(pid, run, std::chrono::seconds(10));
    ::close(writer);
    if (!ended) {
      ::kill(pid, SIGKILL);
      wait_tool(pid, run);
      ADD_FAILURE() << "still waiting on the FIFO after 10 s";
      continue;
    }
    EXPECT_EQ(run.exit_code, c.exit_code);
    EXPECT_EQ(read_file(capture.path() / "err"), c.err);
    if (c.exit_code == 0) EXPECT_EQ(read_file(dir() / "preprocessed_g.txt"), c.edge_list);
    else expect_earlier_outputs_untouched();
  }
}

TEST_F(Robustness, RefusedThreadOrMemoryIsAnError) {
  if (testing_windows_build()) GTEST_SKIP() << "POSIX resource limits";
  write_file(dir() / "g.txt", graph(3000, 2000, body_of(2000, 3000)));
  const ToolRun good = run_tool({"g.txt"}, dir());
  ASSERT_EQ(good.exit_code, 0);
  const std::string edges = read_file(dir() / "preprocessed_g.txt"), table = read_file(dir() / "matching_table_g.txt");
  // No thread: a process limit as an unprivileged user (root is not bound by it). The
  // sanitizers' leak checker needs a thread of its own at exit, so only natively.
  std::string why_no_thread_case;
  std::optional<uid_t> user = unprivileged_user(&why_no_thread_case);
  if (user && measures_memory()) {
    plant_earlier_outputs();
    for (const char* name : {".", "preprocessed_g.txt", "matching_table_g.txt"})
      ASSERT_EQ(::chown((dir() / name).c_str(), *user, static_cast<gid_t>(-1)), 0);
    ToolLimits limits;
    limits.user = user;
    limits.processes = 1;
    ToolRun run = run_tool({"g.txt"}, dir(), limits);
    expect_one_error_line(run, "relabel: ", ": cannot start a thread: Resource temporarily unavailable");
    expect_earlier_outputs_untouched();
  }
  // Too little memory, at many sizes: whatever is refused, the run either succeeds or
  // fails with one message, and never leaves a partial file.
  if (!measures_memory()) return;  // the sanitizers reserve terabytes of address space
  int failures = 0;
  for (rlim_t mib = 8; mib <= 96; mib += 4) {
    SCOPED_TRACE(std::to_string(mib) + " MiB of address space");
    plant_earlier_outputs();
    ToolLimits limits;
    limits.address_space = mib << 20;
    ToolRun run = run_tool({"g.txt"}, dir(), limits);
    if (run.exit_code == 0) {
      EXPECT_EQ(run.err, good.err);
      EXPECT_EQ(read_file(dir() / "preprocessed_g.txt"), edges);
      EXPECT_EQ(read_file(dir() / "matching_table_g.txt"), table);
      continue;
    }
    ++failures;
    EXPECT_EQ(run.signal, 0);
    // The program loader itself may refuse to start it (exit 127 from the test's child).
    if (run.exit_code == 127 && run.err.empty()) continue;
    expect_one_error_line(run, "relabel: ", "");
    expect_earlier_outputs_untouched();
  }
  EXPECT_GT(failures, 0);
  if (!user) GTEST_SKIP() << "the memory cases passed; the refused thread was not tried: " << why_no_thread_case;
}

TEST_F(Interrupted, BySigkillLeavesFinalNamesAlone) {
  pid_t pid = start_and_feed_half();
  ::kill(pid, SIGKILL);
  ToolRun run;
  wait_tool(pid, run);
  EXPECT_EQ(run.signal, SIGKILL);
  // Nothing can clean up after SIGKILL, but the final names never see a partial file.
  EXPECT_EQ(read_file(dir() / "preprocessed_g.txt"), "earlier edges\n");
  EXPECT_EQ(read_file(dir() / "matching_table_g.txt"), "earlier table\n");
}

TEST_F(Robustness, HostileInputsInBoundedMemory) {
  // Inputs are made one at a time: a child's peak memory starts from this process's
  // resident size when it forks, so no large input may be held then.
  auto megabytes = [](char c) { return std::string(16 << 20, c); };
  struct Case {
    const char* name;
    std::function<std::string()> input;
    int exit_code;
    std::string err;  // exact standard error
  } cases[] = {
      {"a token of many megabytes", [&] { return graph(2, 1, "1 " + megabytes('7') + "\n"); }, 1,
       "relabel: g.txt:5: id out of 64-bit range '" + std::string(40, '7') + "'...\n"},
      {"a token of many megabytes of digits, then a letter", [&] { return graph(2, 1, "1 " + megabytes('7') + "x\n"); },
       1, "relabel: g.txt:5: invalid id '" + std::string(40, '7') + "'...\n"},
      {"a token of many megabytes of letters", [&] { return graph(2, 1, "1 " + megabytes('a') + "\n"); }, 1,
       "relabel: g.txt:5: invalid id '" + std::string(40, 'a') + "'...\n"},
      {"a valid id after megabytes of zeros", [&] { return graph(2, 1, "1 " + megabytes('0') + "5\n"); }, 0, ""},
      // Out of range after megabytes of zeros: the message shows the digits that matter,
      // whether they end within a chunk or run on past one.
      {"an id out of range after megabytes of zeros",
       [&] { return graph(2, 1, "1 -" + megabytes('0') + "9223372036854775809\n"); }, 1,
       "relabel: g.txt:5: id out of 64-bit range '-9223372036854775809' (after 16777216 leading zeros)\n"},
      {"megabytes of zeros, then megabytes of digits",
       [&] { return graph(2, 1, "1 " + megabytes('0') + "12" + megabytes('3') + "\n"); }, 1,
       "relabel: g.txt:5: id out of 64-bit range '12" + std::string(38, '3') + "'... (after 16777216 leading zeros)\n"},
      {"a header line of many megabytes",
       [&] { return "# " + megabytes('x') + "\n# b\n# Nodes: 2 Edges: 1\n#\n1 2\n"; }, 0, ""},
      {"a body line of many megabytes",
       [] {
         std::string s;
         for (int i = 0; i < 1000000; ++i) s += "1 2 ";
         return graph(2, 1000000, s);
       },
       0,
       "relabel: g.txt:5: warning: the first line to hold other than two ids (it holds 2000000); "
       "ids are taken two at a time, across lines\n"},
      {"a count line of many megabytes", [&] { return kHead + "# Nodes: 2 Edges: 1 " + megabytes(' ') + "\n#\n1 2\n"; },
       1, "relabel: g.txt:3: count line longer than 1048576 bytes\n"},
      {"only whitespace after the header", [&] { return graph(2, 1, megabytes(' ') + "\n\t\r\n"); }, 1,
       "relabel: g.txt: the count line declares 1 edge, but the input holds only 0 complete pairs\n"},
      {"a huge declared node count", [] { return graph(2000000000, 1, "1\n"); }, 1,
       "relabel: g.txt: the count line declares 1 edge, but the input holds only 0 complete pairs; line 5 holds 1 id, "
       "and ids are taken two at a time, across lines\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(dir() / "g.txt", c.input());
    ToolRun run = run_tool({"g.txt"}, dir(), as_on_two_processors());
    EXPECT_EQ(run.exit_code, c.exit_code);
    EXPECT_EQ(run.err, with_line_ends(c.err));
    // Far less than any of these inputs: nothing grows with a token's or a line's length.
    if (measures_memory()) EXPECT_LT(run.peak_rss_kib, 12 << 10);
  }
}

// Memory follows the ids met, however many workers share the run and whatever the count
// line declares: a count line that lies (2^30 nodes and edges over 4,096 pairs, one id
// per 2 MiB of the id range) costs the same as plain text, gzip or through a FIFO, on 1,
// 2, 3 and 8 workers (a shim makes the tool see that many processors), and under an
// address-space limit of 512 MiB. The bound: the README's fixed part, W + 2 chunks of at
// most 5 MiB for W workers, and the map's 16 MiB, all far below what the declared
// counts would take.
TEST_F(Robustness, MemoryFollowsTheIdsMetOnAnyNumberOfWorkers) {
  if (!measures_memory()) GTEST_SKIP() << "measures the tool's own memory";
  std::string body;
  for (int64_t k = 0; k < 4096; ++k) body += std::to_string(k << 19) + " " + std::to_string((k << 19) + 1) + "\n";
  const std::string text = graph(int64_t{1} << 30, int64_t{1} << 30, body);
  const std::string err = "relabel: g.txt: the count line declares 1073741824 edges, but the input holds only 4096 "
                          "complete pairs\n";
  // xz in blocks: decoded side by side, on as many threads as workers where memory allows.
  for (const char* form : {"plain", "gzip", "xz in blocks", "fifo", "plain, ulimit -v 512 MiB",
                           "xz in blocks, ulimit -v 512 MiB"}) {
    SCOPED_TRACE(form);
    const std::string_view kind(form);
    fs::remove(dir() / "g.txt");
    if (kind == "fifo") {
      ASSERT_EQ(::mkfifo((dir() / "g.txt").c_str(), 0600), 0);
    } else {
      write_file(dir() / "g.txt", kind == "gzip"                 ? testing_gzip::gzip_member(text)
                                  : kind.starts_with("xz in blocks") ? testing_xz::xz_in_blocks(text, 16 << 10)
                                                                     : text);
    }
    for (unsigned workers : {1u, 2u, 3u, 8u}) {
      SCOPED_TRACE(std::to_string(workers) + " workers");
      ToolLimits limits;
      limits.environment = {{"LD_PRELOAD", build_paths::processors_hook()}, {"RELABEL_HOOK_PROCESSORS", std::to_string(workers)}};
      if (kind.ends_with("512 MiB")) limits.address_space = rlim_t{512} << 20;
      ToolRun run;
      if (kind == "fifo") {
        testing_files::TempDir capture;
        const pid_t pid = start_tool({"g.txt"}, dir(), capture.path() / "out", capture.path() / "err", limits);
        write_file(dir() / "g.txt", text);  // blocks until the tool opens the FIFO
        wait_tool(pid, run);
        run.err = read_file(capture.path() / "err");
      } else {
        run = run_tool({"g.txt"}, dir(), limits);
      }
      EXPECT_EQ(run.exit_code, 1);
      EXPECT_EQ(run.err, err);
      EXPECT_LT(run.peak_rss_kib, (24 + 5 * (long(workers) + 2)) << 10);
    }
  }
}

// A bzip2 file of many blocks, decoded side by side on several workers, cut or damaged
// anywhere (its last block and its end above all) fails as it does on one worker, whose
// one decoder reads the stream in one piece; whole, it gives the same outputs, in at
// most 64 MiB more.
TEST_F(Robustness, Bzip2BlocksSideBySideFailAsOneDecoderDoes) {
  const char* wrapper = std::getenv("RELABEL_TEST_WRAPPER");
  if (testing_windows_build() || (wrapper && *wrapper)) GTEST_SKIP() << "sets the workers through LD_PRELOAD";
  const std::string whole = testing_bzip2::bzip2_in_blocks(kHead + "# Nodes: 9000 Edges: 40000\n# x\n" + body_of(40000, 9000));
  std::vector<std::pair<std::string, std::string>> files = {{"whole", whole}};
  // The stream's CRC and end magic are its last 10 bytes, the last block before them.
  // Where every run is many times slower (a sanitizer build), fewer places, each part of
  // the end still met.
  const bool fewer = testing_budget::fewer();
  const std::vector<size_t> backs =
      fewer ? std::vector<size_t>{1, 2, 5, 11, 13, 16, 40} : std::vector<size_t>{1, 2, 3, 5, 8, 11, 12, 13, 14, 16, 24, 40};
  const std::vector<int> bits = fewer ? std::vector<int>{0x01, 0x80} : std::vector<int>{0x01, 0x10, 0x80};
  for (size_t back : backs) {
    files.push_back({"cut " + std::to_string(back) + " from the end", whole.substr(0, whole.size() - back)});
    for (int bit : bits) {
      std::string damaged = whole;
      damaged[whole.size() - back] = static_cast<char>(damaged[whole.size() - back] ^ bit);
      files.push_back({"bit " + std::to_string(bit) + " flipped " + std::to_string(back) + " from the end", damaged});
    }
  }
  for (size_t at : {size_t{12}, whole.size() / 3, whole.size() / 2}) {
    std::string damaged = whole;
    damaged[at] = static_cast<char>(damaged[at] ^ 0x04);
    files.push_back({"a bit flipped at " + std::to_string(at), damaged});
    files.push_back({"cut at " + std::to_string(at), whole.substr(0, at)});
  }
  const std::string asan_options = std::getenv("ASAN_OPTIONS") ? std::getenv("ASAN_OPTIONS") : "";
  for (const auto& [what, file] : files) {
    SCOPED_TRACE(what);
    write_file(dir() / "g.txt", file);
    ToolRun first;
    std::string first_edges, first_table;
    for (unsigned workers : {1u, 3u, 8u}) {
      SCOPED_TRACE(std::to_string(workers) + " workers");
      fs::remove(dir() / "preprocessed_g.txt");
      fs::remove(dir() / "matching_table_g.txt");
      ToolLimits limits;
      // The hook comes before a sanitizer's runtime in the list of libraries.
      limits.environment = {{"LD_PRELOAD", build_paths::processors_hook()},
                            {"RELABEL_HOOK_PROCESSORS", std::to_string(workers)},
                            {"ASAN_OPTIONS", asan_options + (asan_options.empty() ? "" : ":") + "verify_asan_link_order=0"}};
      const ToolRun run = run_tool({"g.txt"}, dir(), limits);
      const std::string edges = run.exit_code == 0 ? read_file(dir() / "preprocessed_g.txt") : "";
      const std::string table = run.exit_code == 0 ? read_file(dir() / "matching_table_g.txt") : "";
      if (workers == 1) {
        first = run;
        first_edges = edges;
        first_table = table;
        if (what == "whole") ASSERT_EQ(run.exit_code, 0) << run.err;
        continue;
      }
      EXPECT_EQ(run.exit_code, first.exit_code);
      EXPECT_EQ(run.err, first.err);
      EXPECT_TRUE(edges == first_edges && table == first_table);
      if (measures_memory()) EXPECT_LT(run.peak_rss_kib, first.peak_rss_kib + (long{64} << 10) + 5 * long(workers) * 1024);
    }
  }
}

TEST_F(Robustness, LargeDeclaredNodeCountGrowsOnlyTheFile) {
  // 3 million rows are written, but only two ids are ever held in memory.
  write_file(dir() / "g.txt", graph(3000000, 1, "-5 2147483647\n"));
  ToolRun run = run_tool({"g.txt"}, dir(), as_on_two_processors());
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.err, with_line_ends("relabel: g.txt: warning: 2999998 of 3000000 declared nodes appear in no "
                                     "pair; their matching-table rows hold 0\n"));
  // The tool's own buffers take about 5 MiB; holding the table's 3M ids would add 12 MB.
  if (measures_memory()) EXPECT_LT(run.peak_rss_kib, 8 << 10);
  std::ifstream table(dir() / "matching_table_g.txt", std::ios::binary);
  std::string head(40, '\0');
  table.read(head.data(), static_cast<std::streamsize>(head.size()));
  EXPECT_EQ(head.substr(0, head.find("3\t")), with_line_ends("0\t-5\n1\t2147483647\n2\t0\n"));
  // Rows "k<TAB>0" for k = 2 .. 2,999,999 after the first two.
  uint64_t expected = with_line_ends("0\t-5\n1\t2147483647\n").size();
  for (uint64_t k = 2, digits = 1, next = 10; k < 3000000; ++k) {
    if (k == next) ++digits, next *= 10;
    expected += digits + 2 + with_line_ends("\n").size();
  }
  EXPECT_EQ(fs::file_size(dir() / "matching_table_g.txt"), expected);
}

}  // namespace
