// The progress line's percentage: rounded down, so it reaches 100 only when the phase is
// done, however large the total.
#include <gtest/gtest.h>

#include <cstdint>

#include "console/progress.h"

namespace relabel {
namespace {

TEST(PercentDone, RoundsDownAndReaches100OnlyWhenDone) {
  struct Case {
    uint64_t done, total;
    unsigned percent;
  } cases[] = {
      {0, 0, 100},  // nothing to do is all done
      {0, 3, 0},
      {2, 3, 66},
      {3, 3, 100},
      {2147483647 - 10700000, 2147483647, 99},  // the table's last millions of rows
      {2147483646, 2147483647, 99},
      {UINT64_MAX - 1, UINT64_MAX, 99},
      {UINT64_MAX, UINT64_MAX, 100},
      {UINT64_MAX / 2, UINT64_MAX, 49},
  };
  for (const Case& c : cases) EXPECT_EQ(percent_done(c.done, c.total), c.percent) << c.done << " of " << c.total;
}

}  // namespace
}  // namespace relabel
