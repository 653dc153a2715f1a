// The matching table: the input id behind each dense id, in dense-id order.
// Filled by the edge writer as new ids arrive, written out by the run at the end.
// Kept in fixed-size chunks so growing it never copies and never holds two copies.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace relabel {

class MatchingTable {
 public:
  static constexpr size_t kChunk = size_t{1} << 16;

  void push_back(int32_t input_id) {
    if ((size_ & (kChunk - 1)) == 0) chunks_.push_back(std::make_unique_for_overwrite<int32_t[]>(kChunk));
    chunks_.back()[size_ & (kChunk - 1)] = input_id;
    ++size_;
  }
  int32_t operator[](size_t dense) const { return chunks_[dense / kChunk][dense & (kChunk - 1)]; }
  size_t size() const { return size_; }

 private:
  std::vector<std::unique_ptr<int32_t[]>> chunks_;
  size_t size_ = 0;
};

}  // namespace relabel
