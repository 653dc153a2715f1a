// Fixture of the end-to-end tests: a fresh working directory per test, inputs in the
// tool's format, and checks that a failed run left the files of an earlier run alone.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>

#include "test_files.h"
#include "tool_process.h"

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

  // Outputs of an earlier run on g.txt, which a failed run must leave exactly as they are.
  void plant_earlier_outputs() {
    testing_files::write_file(dir() / "preprocessed_g.txt", "earlier edges\n");
    testing_files::write_file(dir() / "matching_table_g.txt", "earlier table\n");
  }

  // The earlier outputs are untouched and, beside them and `others`, the directory holds
  // nothing: no temporary file either.
  void expect_earlier_outputs_untouched(const std::set<std::string>& others = {"g.txt"}) {
    EXPECT_EQ(testing_files::read_file(dir() / "preprocessed_g.txt"), "earlier edges\n");
    EXPECT_EQ(testing_files::read_file(dir() / "matching_table_g.txt"), "earlier table\n");
    std::set<std::string> want = others;
    want.insert({"preprocessed_g.txt", "matching_table_g.txt"});
    EXPECT_EQ(entries(), want);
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
