// End-to-end tests of names and open files as the host treats them: paths longer than
// 260 characters, names outside the ANSI code page, names too long for the file system,
// a temporary file removed while still open when the run is interrupted, and an
// earlier output that another program holds open for a moment (Windows).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "support/tool_fixture.h"

namespace {

namespace fs = std::filesystem;
using testing_files::read_file;
using testing_files::write_file;
using Clock = std::chrono::steady_clock;

// The low byte of STATUS_CONTROL_C_EXIT, which Wine gives as the exit status of a
// Windows process ended by Ctrl+C.
constexpr int kControlCExitStatus = 0x3A;

// An input and what the tool must make of it, in the line endings of the binary under test.
struct Graph {
  std::string input, echo, edges, table;
};

Graph triangle() {
  return {graph(3, 3, "10 20\n20 30\n30 10\n"), with_line_ends("3\t3\n"),
          with_line_ends("3\t3\n0\t1\n1\t2\n2\t0\n"), with_line_ends("0\t10\n1\t20\n2\t30\n")};
}

Graph path_of_three() {
  return {graph(3, 2, "7 -7\n-7 9\n"), with_line_ends("3\t2\n"), with_line_ends("3\t2\n0\t1\n1\t2\n"),
          with_line_ends("0\t7\n1\t-7\n2\t9\n")};
}

class HostNames : public ToolFixture {
 protected:
  void SetUp() override {
    // Wine reads Unix names and arguments in the locale's encoding; those here are UTF-8.
    if (testing_windows_build()) ::setenv("LC_ALL", "C.UTF-8", 1);
  }

  // Entries under dir() whose names hold ".tmp-": temporary files.
  std::vector<std::string> temporaries() const {
    std::vector<std::string> found;
    for (const auto& e : fs::recursive_directory_iterator(dir()))
      if (e.path().filename().string().find(".tmp-") != std::string::npos) found.push_back(e.path().string());
    return found;
  }

  // Runs the tool on `path` and checks a clean success whose outputs are the files
  // `file` (the name `path` leads to, relative to dir()) with the prefixes.
  void expect_relabelled(const std::string& path, const std::string& file, const Graph& g) {
    ToolRun run = run_tool({path}, dir());
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out, g.echo);
    EXPECT_EQ(read_file(dir() / ("preprocessed_" + file)), g.edges);
    EXPECT_EQ(read_file(dir() / ("matching_table_" + file)), g.table);
    EXPECT_EQ(temporaries(), std::vector<std::string>{});
  }
};

using Names = HostNames;

TEST_F(Names, RelabelsPathsLongerThan260Characters) {
  // Five directories of 60 characters each, in the input's tree and in both output trees.
  std::vector<std::string> parts;
  for (char c : std::string("abcde")) parts.push_back(std::string(60, c));
  std::string nested;
  for (const std::string& part : parts) nested += part + "/";
  for (const char* prefix : {"", "preprocessed_", "matching_table_"}) fs::create_directories(dir() / (prefix + nested));
  struct Case {
    const char* name;
    std::string path;  // as given to the tool
    std::string file;  // the input and output files it leads to, relative to each tree
    Graph graph;
  } cases[] = {
      {"nested directories", nested + "g.txt", nested + "g.txt", triangle()},
      // '.' and '..' must be resolved before a long path can be handed to Windows.
      {"through . and ..", parts[0] + "/" + parts[1] + "/../" + parts[1] + "/./" + parts[2] + "/" + parts[3] + "/" +
                               parts[4] + "/h.txt",
       nested + "h.txt", path_of_three()},
      // The second run on the same name replaces the outputs of the first.
      {"replacing earlier outputs", nested + "g.txt", nested + "g.txt", path_of_three()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_GT(c.path.size(), 260u);
    write_file(dir() / c.file, c.graph.input);
    expect_relabelled(c.path, c.file, c.graph);
  }
}

TEST_F(Names, RelabelsNamesOutsideTheAnsiCodePage) {
  for (const char* prefix : {"", "preprocessed_", "matching_table_"})
    fs::create_directory(dir() / (std::string(prefix) + "δεδομένα"));
  struct Case {
    const char* name;
    std::string path;
  } cases[] = {
      {"Greek", "γράφος.txt"},
      {"CJK", "图表.txt"},
      {"beyond the 16-bit range (a surrogate pair in UTF-16)", "𝔤𝔯𝔞𝔭𝔥.txt"},
      {"in a directory so named", "δεδομένα/γράφος.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(dir() / c.path, triangle().input);
    expect_relabelled(c.path, c.path, triangle());
  }
}

TEST_F(Names, ReportsNamesItCannotUse) {
  // Fits as a name, but not once prefixed.
  const std::string long_name = std::string(250, 'n');
  write_file(dir() / long_name, triangle().input);
  struct Case {
    const char* name;
    std::string path, start, fragment;
  } cases[] = {
      {"absent, outside the ANSI code page", "缺失.txt", "relabel: 缺失.txt: cannot open: ", "No such file or directory"},
      {"output name too long", long_name, "relabel: preprocessed_" + long_name + ": ", "File name too long"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ToolRun run = run_tool({c.path}, dir());
    expect_one_error_line(run, c.start, c.fragment);
    EXPECT_EQ(run.out, "");  // found before the counts are echoed, not after the whole run
    EXPECT_EQ(entries(), (std::set<std::string>{long_name}));
  }
}

// A path that starts with a drive cannot take the prefixes on Windows: they would make
// preprocessed_Z:g.txt, a stream of the file preprocessed_Z. Elsewhere Z:g.txt is a name
// like any other.
TEST_F(Names, APathStartingWithADriveIsRefusedOnWindowsOnly) {
  write_file(dir() / "g.txt", triangle().input);
  if (!testing_windows_build()) {
    write_file(dir() / "Z:g.txt", triangle().input);
    expect_relabelled("Z:g.txt", "Z:g.txt", triangle());
    return;
  }
  struct Case {
    std::string path, how;
  } cases[] = {
      {"Z:g.txt", "cd /d Z: && relabel g.txt"},
      {"z:g.txt", "cd /d z: && relabel g.txt"},
      {"Z:" + dir().string() + "/g.txt", "cd /d Z:" + dir().string() + " && relabel g.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    ToolRun run = run_tool({c.path}, dir());
    expect_one_error_line(run, "relabel: " + c.path + ": the outputs' names would begin preprocessed_" + c.path.substr(0, 2) +
                                   ", which Windows reads as a stream of another file; run relabel in the file's folder: " +
                                   c.how, "");
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(entries(), (std::set<std::string>{"g.txt"}));
  }
}

using OpenFiles = HostNames;

TEST_F(OpenFiles, InterruptionRemovesTheTemporaryStillOpen) {
  // The tool waits on a FIFO with its edge-list temporary open; Ctrl+C (SIGINT, which
  // Wine delivers as Ctrl+C) must remove that file although it is still open.
  const fs::path fifo = dir() / "g.txt";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  plant_earlier_outputs();
  // Opened for writing before the tool starts: Wine takes a FIFO with no writer yet as
  // empty.
  int writer = ::open(fifo.c_str(), O_RDWR);
  ASSERT_GE(writer, 0);
  testing_files::TempDir capture;
  pid_t pid = start_tool({"g.txt"}, dir(), capture.path() / "out", capture.path() / "err");
  std::string head = graph(1000, 1000, "1 2\n2 3\n");
  ASSERT_EQ(::write(writer, head.data(), head.size()), ssize_t(head.size()));
  for (int i = 0; i < 2000 && temporaries().empty(); ++i) ::usleep(10000);
  ASSERT_FALSE(temporaries().empty());
  ::kill(pid, SIGINT);
  ToolRun run;
  wait_tool(pid, run);
  ::close(writer);
  if (testing_windows_build()) {
    EXPECT_EQ(run.exit_code, kControlCExitStatus);
  } else {
    EXPECT_EQ(run.signal, SIGINT);
  }
  EXPECT_EQ(read_file(capture.path() / "err"), "");
  expect_earlier_outputs_untouched();
}

TEST_F(OpenFiles, ReplacementWaitsBrieflyForAnotherProgramToLetGo) {
  const char* holder_program = std::getenv("RELABEL_TEST_FILE_HOLDER");
  if (!testing_windows_build() || !holder_program || !*holder_program)
    GTEST_SKIP() << "Windows only: needs the Windows build and RELABEL_TEST_FILE_HOLDER";
  const Graph g = triangle();
  write_file(dir() / "g.txt", g.input);
  const std::set<std::string> earlier = {"g.txt", "preprocessed_g.txt", "matching_table_g.txt"};
  struct Case {
    const char* name;
    bool released_in_time;
  } cases[] = {{"let go while the tool retries", true}, {"held past the retries", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    plant_earlier_outputs();
    HoldingProcess holder(holder_program, dir(), {"preprocessed_g.txt"});
    ASSERT_TRUE(holder.held());
    testing_files::TempDir capture;
    pid_t pid = start_tool({"g.txt"}, dir(), capture.path() / "out", capture.path() / "err");
    // Both temporary files complete: the tool is at its final renames.
    auto both_written = [&] {
      bool edges = false, table = false;
      for (const std::string& name : entries()) {
        if (earlier.count(name)) continue;
        std::string content = read_file(dir() / name);
        edges |= content == g.edges;
        table |= content == g.table;
      }
      return edges && table;
    };
    while (still_running(pid) && !both_written()) ::usleep(2000);
    const Clock::time_point at_renames = Clock::now();
    ToolRun run;
    if (!still_running(pid)) {
      wait_tool(pid, run);
      FAIL() << "the tool ended without waiting for the held file: " << read_file(capture.path() / "err");
    }
    if (c.released_in_time) {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      // Still waiting, and the held name still holds the earlier file.
      EXPECT_TRUE(still_running(pid));
      EXPECT_EQ(read_file(dir() / "preprocessed_g.txt"), "earlier edges\n");
      holder.release();
      wait_tool(pid, run);
      EXPECT_EQ(run.exit_code, 0) << read_file(capture.path() / "err");
      EXPECT_EQ(read_file(dir() / "preprocessed_g.txt"), g.edges);
      EXPECT_EQ(read_file(dir() / "matching_table_g.txt"), g.table);
      EXPECT_EQ(entries(), earlier);
    } else {
      wait_tool(pid, run);
      const auto waited = Clock::now() - at_renames;
      holder.release();
      EXPECT_EQ(run.exit_code, 1);
      EXPECT_EQ(read_file(capture.path() / "err"),
                with_line_ends("relabel: preprocessed_g.txt: cannot replace: Permission denied\n"));
      // About a second of retries before giving up.
      EXPECT_GE(waited, std::chrono::milliseconds(700));
      expect_earlier_outputs_untouched();
    }
  }
}

TEST_F(OpenFiles, TableHeldPastTheRetriesPutsTheEdgeListBack) {
  const char* holder_program = std::getenv("RELABEL_TEST_FILE_HOLDER");
  if (!testing_windows_build() || !holder_program || !*holder_program)
    GTEST_SKIP() << "Windows only: needs the Windows build and RELABEL_TEST_FILE_HOLDER";
  // The second of the two replacements fails after the first succeeded: the first is
  // undone, so both names hold what they held before.
  const Graph g = triangle();
  write_file(dir() / "g.txt", g.input);
  for (bool earlier_edges : {true, false}) {
    SCOPED_TRACE(earlier_edges ? "over an earlier edge list" : "no earlier edge list");
    plant_earlier_outputs();
    if (!earlier_edges) fs::remove(dir() / "preprocessed_g.txt");
    HoldingProcess holder(holder_program, dir(), {"matching_table_g.txt"});
    ASSERT_TRUE(holder.held());
    ToolRun run = run_tool({"g.txt"}, dir());
    holder.release();
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.err, with_line_ends("relabel: matching_table_g.txt: cannot replace: Permission denied\n"));
    EXPECT_EQ(read_file(dir() / "matching_table_g.txt"), "earlier table\n");
    if (earlier_edges) {
      EXPECT_EQ(read_file(dir() / "preprocessed_g.txt"), "earlier edges\n");
      EXPECT_EQ(entries(), (std::set<std::string>{"g.txt", "preprocessed_g.txt", "matching_table_g.txt"}));
    } else {
      EXPECT_EQ(entries(), (std::set<std::string>{"g.txt", "matching_table_g.txt"}));
    }
  }
}

}  // namespace
