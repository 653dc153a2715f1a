// The input's header, four lines, and its count line, the third, which declares the node
// count N and the edge count E. Read by the run before any pair; tested directly by the
// unit tests.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace relabel {

// The header's layout: the count line is line 3 of 4; the pairs start on line 5. Lines
// 1, 2 and 4 are not used.
inline constexpr int kCountLineNumber = 3;
inline constexpr int kHeaderLines = 4;
inline constexpr uint64_t kFirstPairLine = kHeaderLines + 1;

struct CountLine {
  int32_t nodes = 0;
  int32_t edges = 0;

  // The ids the body must hold: two per edge, a source and a target.
  uint64_t ids_wanted() const { return 2 * uint64_t(edges); }
};

struct CountLineResult {
  CountLine counts;
  std::string error;  // empty when the line is valid
};

// Fields are separated by single spaces (0x20) only: N is the text between the second
// and third space; of the text after the third space, E is what follows its first space
// (all of it when it has none). Each count is read as leading whitespace, an optional
// sign and digits; text after the digits is ignored, so "12abc" is 12. A count with no digits, a missing
// edge count, a negative count or one beyond the 32-bit signed range is an error.
CountLineResult parse_count_line(std::string_view line);

}  // namespace relabel
