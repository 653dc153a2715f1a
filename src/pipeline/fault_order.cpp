// The earliest fault in file order, kept as workers meet them.
#include "pipeline/fault_order.h"

namespace relabel {

bool FaultOrder::record(uint64_t number, std::exception_ptr fault, bool in_text, bool from_check) {
  if (fault_ && number > chunk_) return false;
  // On a tie the fault recorded first stays, unless it is a text fault and the newcomer comes from
  // the input's check.
  if (fault_ && number == chunk_ && !(from_check && in_text_)) return false;
  fault_ = std::move(fault);
  chunk_ = number;
  in_text_ = in_text;
  return true;
}

void FaultOrder::record_in_rows(std::exception_ptr fault) {
  // Ranges are formatted side by side, so the fault kept is the first in time, not necessarily
  // that of the lowest rows.
  if (!rows_fault_) rows_fault_ = std::move(fault);
}

void FaultOrder::rethrow(uint64_t last_needed) const {
  if (at_or_before(last_needed)) std::rethrow_exception(fault_);
  if (rows_fault_) std::rethrow_exception(rows_fault_);
}

}  // namespace relabel
