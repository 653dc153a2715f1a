// The table rows no pair reached, handed out as ranges: every row once, in order.
#include "pipeline/unreached_rows.h"

#include <gtest/gtest.h>

#include <vector>

namespace relabel {
namespace {

TEST(UnreachedRows, RangesCoverEveryRowFromTheFirstUnreachedToTheLastOnce) {
  constexpr uint64_t kRange = UnreachedRows::kRowsPerRange;
  struct Case {
    uint64_t nodes;
    uint64_t first_row;
    std::vector<uint64_t> sizes;  // of the ranges, in order
  };
  const Case cases[] = {
      {0, 0, {}},
      {5, 5, {}},                   // every row reached
      {5, 0, {5}},                  // no row reached
      {5, 3, {2}},
      {kRange, 0, {kRange}},        // exactly one range
      {kRange + 1, 0, {kRange, 1}},
      {3 * kRange + 7, kRange - 1, {kRange, kRange, 8}},
  };
  for (const Case& c : cases) {
    UnreachedRows rows(c.nodes);
    RowRange range;
    EXPECT_FALSE(rows.take(range)) << "none before the start";
    rows.start(c.first_row);
    uint64_t next = c.first_row;
    std::vector<uint64_t> sizes;
    std::vector<RowRange> taken;
    while (rows.take(range)) {
      EXPECT_EQ(range.index, taken.size());
      EXPECT_EQ(range.first_row, next) << "nodes " << c.nodes;
      next += range.rows;
      sizes.push_back(range.rows);
      taken.push_back(range);
    }
    EXPECT_EQ(sizes, c.sizes) << "nodes " << c.nodes << ", first " << c.first_row;
    // Written in their order.
    for (size_t i = 0; i < taken.size(); ++i) {
      for (size_t later = i + 1; later < taken.size(); ++later) EXPECT_FALSE(rows.next_to_write(taken[later]));
      ASSERT_TRUE(rows.next_to_write(taken[i]));
      rows.written(taken[i]);
    }
  }
}

}  // namespace
}  // namespace relabel
