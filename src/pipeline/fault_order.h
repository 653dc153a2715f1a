// Which fault a run reports when its workers meet several: the earliest in file order,
// whichever worker met it first in time, and none after the last chunk the count line
// needs. A fault of the ranges of table rows no pair reached comes after every chunk's.
// Used by the edge phase, under its lock.
#pragma once

#include <cstdint>
#include <exception>
#include <limits>

namespace relabel {

class FaultOrder {
 public:
  static constexpr uint64_t kNone = std::numeric_limits<uint64_t>::max();

  // A fault met in chunk `number`. A fault in the chunk's text (`in_text`) is told only
  // once the input is checked as far as it, and the check's own fault (`from_check`)
  // replaces it. Returns whether it is now the fault to report.
  bool record(uint64_t number, std::exception_ptr fault, bool in_text, bool from_check);
  // A fault of a range of rows no pair reached: the first one stops the ranges after it.
  void record_in_rows(std::exception_ptr fault);

  // The chunk of the fault to report, kNone when none.
  uint64_t chunk() const { return chunk_; }
  // Whether a fault stands in a chunk before `number`, or in it or before.
  bool before(uint64_t number) const { return fault_ && chunk_ < number; }
  bool at_or_before(uint64_t number) const { return fault_ && chunk_ <= number; }
  bool in_rows() const { return static_cast<bool>(rows_fault_); }

  // Throws the fault to report, if any: a chunk's up to `last_needed`, then the rows'.
  void rethrow(uint64_t last_needed) const;

 private:
  std::exception_ptr fault_;
  uint64_t chunk_ = kNone;
  bool in_text_ = false;
  std::exception_ptr rows_fault_;
};

}  // namespace relabel
