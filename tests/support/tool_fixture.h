// Fixture of the end-to-end tests: a fresh working directory per test, inputs in the
// tool's format, and checks that a failed run left the files of an earlier run alone.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "support/sanitizers.h"

#include "support/test_files.h"
#include "support/tool_process.h"

// An input file: the usual header declaring `nodes` and `edges`, then `body`.
inline std::string graph(int64_t nodes, int64_t edges, const std::string& body) {
  return "# Directed graph\n# Example\n# Nodes: " + std::to_string(nodes) + " Edges: " + std::to_string(edges) +
         "\n# FromNodeId\tToNodeId\n" + body;
}

class ToolFixture : public ::testing::Test {
 protected:
  std::filesystem::path dir() const { return dir_.path(); }

  std::set<std::string> entries() const {
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir())) names.insert(e.path().filename().string());
    return names;
  }

  // Outputs of an earlier run on `input`, which a failed run must leave exactly as they are.
  void plant_earlier_outputs(const std::string& input = "g.txt") {
    testing_files::write_file(dir() / ("preprocessed_" + input), "earlier edges\n");
    testing_files::write_file(dir() / ("matching_table_" + input), "earlier table\n");
  }

  // The earlier outputs of `input` are untouched and, beside them and `others`, the
  // directory holds nothing: no temporary file either.
  void expect_earlier_outputs_untouched(const std::set<std::string>& others = {"g.txt"},
                                        const std::string& input = "g.txt") {
    EXPECT_EQ(testing_files::read_file(dir() / ("preprocessed_" + input)), "earlier edges\n");
    EXPECT_EQ(testing_files::read_file(dir() / ("matching_table_" + input)), "earlier table\n");
    std::set<std::string> want = others;
    want.insert({"preprocessed_" + input, "matching_table_" + input});
    EXPECT_EQ(entries(), want);
  }

  // Runs the tool on `input` (already written) under a file-size limit, as `ulimit -f`
  // sets it, at five points of its outputs, learnt from a good run: the first write,
  // within the edge list, its last byte, within the table, the table's last byte. Each
  // run must fail with a write error on the output that passes the limit, and keep the
  // earlier outputs. `side_by_side`: the outputs grow side by side (compressed ones, unit
  // after unit), so below the edge list's size either may pass the limit first; the edge
  // list's first line is written before anything else.
  void expect_write_failures_keep_earlier_outputs(const std::string& input, bool side_by_side) {
    if (testing_sanitizers::thread())
      GTEST_SKIP() << "the thread sanitizer's runtime ends the tool on SIGXFSZ even when it ignores it";
    ASSERT_EQ(run_tool({input}, dir()).exit_code, 0);
    const std::string edge_name = "preprocessed_" + input, table_name = "matching_table_" + input;
    const off_t edges = static_cast<off_t>(std::filesystem::file_size(dir() / edge_name));
    const off_t table = static_cast<off_t>(std::filesystem::file_size(dir() / table_name));
    ASSERT_LT(edges, table);
    const std::string edge_error = "relabel: " + edge_name + ": write error: File too large\n";
    const std::string table_error = "relabel: " + table_name + ": write error: File too large\n";
    const std::vector<std::string> either = side_by_side ? std::vector{edge_error, table_error} : std::vector{edge_error};
    const struct {
      off_t limit;
      std::vector<std::string> errors;  // any one of them
    } cases[] = {
        {0, {edge_error}},
        {edges / 2, either},
        {edges - 1, either},
        {edges + (table - edges) / 2, {table_error}},
        {table - 1, {table_error}},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.limit);
      plant_earlier_outputs(input);
      ToolLimits limits;
      limits.file_size = c.limit;
      ToolRun run = run_tool({input}, dir(), limits);
      EXPECT_EQ(run.exit_code, 1);
      EXPECT_NE(std::find(c.errors.begin(), c.errors.end(), run.err), c.errors.end()) << run.err;
      expect_earlier_outputs_untouched({input}, input);
    }
  }

  // Exit status 1 and one line on standard error, starting with `start` and holding `fragment`.
  static void expect_one_error_line(const ToolRun& run, const std::string& start, const std::string& fragment) {
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.err.rfind(start, 0), 0u) << run.err;
    EXPECT_NE(run.err.find(fragment), std::string::npos) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_EQ(run.err.back(), '\n');
  }

 private:
  testing_files::TempDir dir_;
};
