// The count-line rule: where N and E are found and which lines are refused.
#include <gtest/gtest.h>

#include "text/count_line.h"

namespace relabel {
namespace {

// Feeds single header lines to parse_count_line and checks either the two counts or the start of
// the error. A row with a null error expects success and has both counts compared. A row with an
// error text expects a refusal, and its two zeros are never looked at.
struct Case {
  const char* line;
  // The largest count a row accepts is 2147483647, the top of int32_t; one more is refused as out
  // of range.
  int32_t nodes;
  int32_t edges;
  const char* error;  // start of the expected error, or nullptr
};

TEST(CountLine, LocatesAndReadsBothCounts) {
  // A single space ends a field, and the node count is read from the third: in "x  y 12 z 30" the
  // second field is empty, so y comes third and has no digits. Extra white space right before a
  // count is skipped, so "x y 12 z  30" still gives 30.
  const Case cases[] = {
      {"# Nodes: 7115 Edges: 103689", 7115, 103689, nullptr},
      {"x y 12 z 30", 12, 30, nullptr},
      {"x y 12 z 30 40", 12, 30, nullptr},
      {"x y 12 z  30", 12, 30, nullptr},
      {"x y 12abc z 30", 12, 30, nullptr},
      {"x y 12 z 30\r", 12, 30, nullptr},
      {"x y 12 z 30xyz", 12, 30, nullptr},
      {"x y +12 z +30", 12, 30, nullptr},
      {"x y 007 z 0", 7, 0, nullptr},
      {"x y -0 z -0", 0, 0, nullptr},
      {"x y \t12 z \t30", 12, 30, nullptr},
      {"x y 2147483647 z 2147483647", 2147483647, 2147483647, nullptr},
      {"x y 0000000000002147483647 z 1", 2147483647, 1, nullptr},
      {"", 0, 0, "node count has no digits"},
      {"12", 0, 0, "no edge count after the node count"},
      {"x y 12", 0, 0, "no edge count after the node count"},
      {"x y 12 z", 0, 0, "edge count has no digits"},
      {"x y 12 ", 0, 0, "edge count has no digits"},
      {"x y 12 z abc", 0, 0, "edge count has no digits"},
      {"x  y 12 z 30", 0, 0, "node count has no digits"},
      {" x y 12 z 30", 0, 0, "node count has no digits"},
      {"x 7 z 9", 0, 0, "node count has no digits"},
      {"x\ty\t12\tz\t30", 0, 0, "node count has no digits"},
      {"x y - z 3", 0, 0, "node count has no digits"},
      {"x y -5 z 7", 0, 0, "node count is negative"},
      {"x y 5 z -7", 0, 0, "edge count is negative"},
      {"x y 2147483648 z 1", 0, 0, "node count is out of range"},
      {"x y 1 z 99999999999999999999999", 0, 0, "edge count is out of range"},
      // A digit separator would cut the count short.
      {"# Nodes: 1005 Edges: 25,571", 0, 0, "edge count has a separator in its digits: '25,571'; write it as 25571"},
      {"# Nodes: 1.005 Edges: 25571", 0, 0, "node count has a separator in its digits: '1.005'; write it as 1005"},
      {"# Nodes: 1_000_005 Edges: 3", 0, 0, "node count has a separator in its digits: '1_000_005'; write it as 1000005"},
      {"# Nodes: 1005, Edges: 25571", 1005, 25571, nullptr},  // no digit after it: not a separator
      // The body's first line where the count line should be: the header is missing.
      {"10 20", 0, 0, "no count line: line 3 holds only ids, '10 20'; the four header lines seem missing"},
      {"10\t20\t-1\r", 0, 0, "no count line: line 3 holds only ids"},
      {"x y 12 z 30 40 50", 12, 30, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    CountLineResult result = parse_count_line(c.line);
    if (c.error) {
      // rfind from position 0 can match only at the very start, so a row may leave out the end of
      // a long message.
      EXPECT_EQ(result.error.rfind(c.error, 0), 0u) << result.error;
    } else {
      EXPECT_EQ(result.error, "");
      EXPECT_EQ(result.counts.nodes, c.nodes);
      EXPECT_EQ(result.counts.edges, c.edges);
    }
  }
}

}  // namespace
}  // namespace relabel
