// Which of several faults met by the workers, in any order in time, the run reports.
#include "pipeline/fault_order.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace relabel {
namespace {

// A fault met by a worker: in chunk `chunk` (or in the rows no pair reached), in the
// chunk's text or from the input's check.
struct Met {
  // Not read when `in_rows` is set, so the rows' cases below pass 0 as a filler.
  uint64_t chunk;
  const char* what;
  bool in_text = false;
  bool from_check = false;
  bool in_rows = false;
};

// Feeds a fresh FaultOrder in the order of `met`, which stands for the order in time, and gives
// back the message of the fault it rethrows.
std::string reported(const std::vector<Met>& met, uint64_t last_needed) {
  FaultOrder faults;
  for (const Met& m : met) {
    auto fault = std::make_exception_ptr(std::runtime_error(m.what));
    if (m.in_rows)
      faults.record_in_rows(fault);
    else
      faults.record(m.chunk, fault, m.in_text, m.from_check);
  }
  try {
    faults.rethrow(last_needed);
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  // Reached only when rethrow came back without throwing, so no case may use "none" as a fault's
  // own message.
  return "none";
}

TEST(FaultOrder, ReportsTheEarliestInFileOrderWhateverTheOrderInTime) {
  constexpr uint64_t kAll = FaultOrder::kNone;
  struct Case {
    const char* name;
    std::vector<Met> met;
    // The bound is inclusive and applies to chunks' faults: with 6, a fault in chunk 6 is told and
    // one in chunk 7 is not, while a rows' fault still is.
    uint64_t last_needed;
    const char* expected;
  };
  const Case cases[] = {
      {"none", {}, kAll, "none"},
      {"one", {{3, "c3"}}, kAll, "c3"},
      {"a later chunk's first in time", {{5, "c5"}, {2, "c2"}}, kAll, "c2"},
      {"an earlier chunk's first in time", {{2, "c2"}, {5, "c5"}}, kAll, "c2"},
      {"the same chunk: the first met stays", {{4, "first"}, {4, "second"}}, kAll, "first"},
      {"the check's fault replaces the text's of its chunk", {{4, "text", true}, {4, "unit", false, true}}, kAll, "unit"},
      {"but not a fault that is not the text's", {{4, "scan"}, {4, "unit", false, true}}, kAll, "scan"},
      {"nor the text's of an earlier chunk", {{3, "text", true}, {4, "unit", false, true}}, kAll, "text"},
      {"after the last chunk needed: not told", {{7, "c7"}}, 6, "none"},
      {"at the last chunk needed: told", {{6, "c6"}}, 6, "c6"},
      {"rows' fault when no chunk has one", {{0, "rows", false, false, true}}, kAll, "rows"},
      {"a chunk's before the rows'", {{0, "rows", false, false, true}, {9, "c9"}}, kAll, "c9"},
      {"the first rows' fault", {{0, "r1", false, false, true}, {0, "r2", false, false, true}}, kAll, "r1"},
      {"rows' after a chunk's past the last needed", {{8, "c8"}, {0, "rows", false, false, true}}, 6, "rows"},
  };
  for (const Case& c : cases) EXPECT_EQ(reported(c.met, c.last_needed), c.expected) << c.name;
}

TEST(FaultOrder, TellsWhereTheFaultStands) {
  FaultOrder faults;
  EXPECT_EQ(faults.chunk(), FaultOrder::kNone);
  // With nothing recorded, chunk() equals kNone, yet at_or_before(kNone) must be false too:
  // comparing the numbers with <= alone would claim a fault that does not exist.
  EXPECT_FALSE(faults.before(FaultOrder::kNone));
  EXPECT_FALSE(faults.at_or_before(FaultOrder::kNone));
  // The result tells whether the fault became the one kept: chunk 5 is the first met, and chunk 6,
  // coming later in the file, does not displace it.
  EXPECT_TRUE(faults.record(5, std::make_exception_ptr(std::runtime_error("c5")), false, false));
  EXPECT_FALSE(faults.record(6, std::make_exception_ptr(std::runtime_error("c6")), false, false));
  EXPECT_EQ(faults.chunk(), 5u);
  // before() is strict and at_or_before() is not, so they differ just at the fault's own chunk, 5.
  EXPECT_FALSE(faults.before(5));
  EXPECT_TRUE(faults.before(6));
  EXPECT_TRUE(faults.at_or_before(5));
  EXPECT_FALSE(faults.at_or_before(4));
  EXPECT_FALSE(faults.in_rows());
}

}  // namespace
}  // namespace relabel
