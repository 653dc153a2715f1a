// The matching table's rows no pair reached (input id 0), from the first row after the
// ids the pairs hold to the count line's N: handed out as ranges of rows, formatted side
// by side and written in order after the last chunk. Used by the edge phase, under its
// lock.
#pragma once

#include <algorithm>
#include <cassert>
#include <cstdint>

namespace relabel {

// The `index`th range, from `first_row` on.
struct RowRange {
  uint64_t index = 0;
  uint64_t first_row = 0;
  uint64_t rows = 0;
};

class UnreachedRows {
 public:
  // Rows formatted by one task.
  static constexpr uint64_t kRowsPerRange = uint64_t{1} << 15;

  explicit UnreachedRows(uint64_t node_count) : node_count_(node_count) {}

  // The rows from `first_row` on are to go out; before this, none is handed out.
  void start(uint64_t first_row) {
    started_ = true;
    next_row_ = first_row;
  }
  bool started() const { return started_; }

  // The next range, in `range`, or false when every row is handed out.
  bool take(RowRange& range) {
    if (!started_ || next_row_ >= node_count_) return false;
    range = {next_range_++, next_row_, std::min(kRowsPerRange, node_count_ - next_row_)};
    next_row_ += range.rows;
    return true;
  }

  // Whether `range` is the next to write: ranges are written in their order.
  bool next_to_write(const RowRange& range) const { return range.index == next_range_to_write_; }
  // `range`, the next to write, is written.
  void written([[maybe_unused]] const RowRange& range) {
    assert(next_to_write(range));
    ++next_range_to_write_;
  }

 private:
  const uint64_t node_count_;
  bool started_ = false;
  uint64_t next_row_ = 0;
  uint64_t next_range_ = 0;
  uint64_t next_range_to_write_ = 0;
};

}  // namespace relabel
