// The matching table: the input id behind each dense id, in dense-id order. Filled by
// the id map as new ids arrive; its rows are written chunk by chunk, each chunk's new
// ids with the chunk's edge lines (pipeline/chunk_output.h). Ids are held in 32
// bits until the first that needs more; then the table widens once, to 64 bits, so
// files whose ids all fit 32 bits pay nothing for the wider range.
// Kept in fixed-size blocks so growing it never copies and never holds two copies.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/compiler.h"

namespace relabel {

class MatchingTable {
 public:
  static constexpr size_t kBlockEntries = size_t{1} << 16;
  static_assert(std::has_single_bit(kBlockEntries), "entries are found by masking");

  // Appends `input_id`, which must fit 32 bits unless the table is wide.
  void push_back(int64_t input_id) {
    const size_t entry = size_ & (kBlockEntries - 1);
    if (wide_) {
      if (entry == 0) wide_blocks_.push_back(std::make_unique_for_overwrite<int64_t[]>(kBlockEntries));
      wide_blocks_.back()[entry] = input_id;
    } else {
      if (entry == 0) narrow_blocks_.push_back(std::make_unique_for_overwrite<int32_t[]>(kBlockEntries));
      narrow_blocks_.back()[entry] = static_cast<int32_t>(input_id);
    }
    ++size_;
  }

  int64_t operator[](size_t dense) const { return wide_ ? wide_at(dense) : narrow_at(dense); }
  int64_t wide_at(size_t dense) const { return wide_blocks_[dense / kBlockEntries][dense & (kBlockEntries - 1)]; }
  void prefetch(size_t dense) const {
    relabel::prefetch(&wide_blocks_[dense / kBlockEntries][dense & (kBlockEntries - 1)]);
  }
  int32_t narrow_at(size_t dense) const { return narrow_blocks_[dense / kBlockEntries][dense & (kBlockEntries - 1)]; }

  size_t size() const { return size_; }
  bool wide() const { return wide_; }

  // Holds ids in 64 bits from now on. Block by block, so it never holds two tables.
  void widen() {
    wide_blocks_.reserve(narrow_blocks_.size() + 1);
    for (size_t i = 0; i < narrow_blocks_.size(); ++i) {
      auto& block = narrow_blocks_[i];
      auto wide = std::make_unique_for_overwrite<int64_t[]>(kBlockEntries);
      std::copy(block.get(), block.get() + std::min(kBlockEntries, size_ - i * kBlockEntries), wide.get());
      block.reset();
      wide_blocks_.push_back(std::move(wide));
    }
    narrow_blocks_.clear();
    wide_ = true;
  }

 private:
  std::vector<std::unique_ptr<int32_t[]>> narrow_blocks_;
  std::vector<std::unique_ptr<int64_t[]>> wide_blocks_;
  size_t size_ = 0;
  bool wide_ = false;
};

}  // namespace relabel
