// The matching table: the input id behind each dense id, in dense-id order. Filled by
// the id map as new ids arrive, written out by the run at the end. Ids are held in 32
// bits until the first that needs more; then the table widens once, to 64 bits, so
// files whose ids all fit 32 bits pay nothing for the wider range.
// Kept in fixed-size chunks so growing it never copies and never holds two copies.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "prefetch.h"

namespace relabel {

class MatchingTable {
 public:
  static constexpr size_t kChunk = size_t{1} << 16;
  static_assert(std::has_single_bit(kChunk), "slots are found by masking");

  // Appends `input_id`, which must fit 32 bits unless the table is wide.
  void push_back(int64_t input_id) {
    const size_t slot = size_ & (kChunk - 1);
    if (wide_) {
      if (slot == 0) wide_chunks_.push_back(std::make_unique_for_overwrite<int64_t[]>(kChunk));
      wide_chunks_.back()[slot] = input_id;
    } else {
      if (slot == 0) narrow_chunks_.push_back(std::make_unique_for_overwrite<int32_t[]>(kChunk));
      narrow_chunks_.back()[slot] = static_cast<int32_t>(input_id);
    }
    ++size_;
  }

  int64_t operator[](size_t dense) const { return wide_ ? wide_at(dense) : narrow_at(dense); }
  int64_t wide_at(size_t dense) const { return wide_chunks_[dense / kChunk][dense & (kChunk - 1)]; }
  void prefetch(size_t dense) const { relabel::prefetch(&wide_chunks_[dense / kChunk][dense & (kChunk - 1)]); }
  int32_t narrow_at(size_t dense) const { return narrow_chunks_[dense / kChunk][dense & (kChunk - 1)]; }

  size_t size() const { return size_; }
  bool wide() const { return wide_; }

  // Holds ids in 64 bits from now on. Chunk by chunk, so it never holds two tables.
  void widen() {
    wide_chunks_.reserve(narrow_chunks_.size() + 1);
    for (size_t i = 0; i < narrow_chunks_.size(); ++i) {
      auto& chunk = narrow_chunks_[i];
      auto wide = std::make_unique_for_overwrite<int64_t[]>(kChunk);
      std::copy(chunk.get(), chunk.get() + std::min(kChunk, size_ - i * kChunk), wide.get());
      chunk.reset();
      wide_chunks_.push_back(std::move(wide));
    }
    narrow_chunks_.clear();
    wide_ = true;
  }

 private:
  std::vector<std::unique_ptr<int32_t[]>> narrow_chunks_;
  std::vector<std::unique_ptr<int64_t[]>> wide_chunks_;
  size_t size_ = 0;
  bool wide_ = false;
};

}  // namespace relabel
