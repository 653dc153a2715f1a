// A small, obviously correct model of the tool for differential tests and the fuzzer:
// whole input in memory, an ordered map, no buffers to cut, no speed.
#pragma once

#include <cstdint>
#include <string>

namespace model {

// The name the input file has in the model's messages.
inline const char kInputName[] = "g.txt";
// The files the tool writes for it: each output's prefix glued to the input's name.
inline const char kEdgeListName[] = "preprocessed_g.txt";
inline const char kTableName[] = "matching_table_g.txt";

struct Outcome {
  bool ok = false;
  bool too_large = false;  // the count line declares more nodes than the caller allows
  std::string error;       // on failure: the message after "relabel: "
  std::string echo;        // standard output: "N<TAB>E" once the count line is valid
  std::string edge_list;   // preprocessed_<path>
  std::string table;       // matching_table_<path>
  uint64_t unreached = 0;  // table rows no pair reached
  uint64_t odd_line = 0;   // the first body line whose ids read are neither none nor two; 0: none
  size_t odd_line_ids = 0;
  // Where a token follows the last pair the count line declares (0: none), and the
  // failure that gives when a line held more than two ids or it stands on the last
  // pair's line (a third column; empty: none). The tool tells them only as far as it has
  // read: when it does not, `ok` and the outputs hold.
  uint64_t text_after_line = 0;
  std::string text_after_error;
};

// What the tool must produce for an input file named kInputName holding `input`. With
// a node count above `max_nodes` it stops early and sets too_large.
Outcome relabel(const std::string& input, int64_t max_nodes = INT32_MAX);

}  // namespace model
