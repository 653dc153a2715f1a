// Dense-id assignment and edge-line output, block by block.
#include "edge_writer.h"

#include <string>

#include "failure.h"

namespace relabel {

namespace {

// How far ahead of its use an id's map slot is prefetched.
constexpr size_t kPrefetchDistance = 16;

}  // namespace

EdgeWriter::EdgeWriter(const std::string& input_name, int32_t node_count, RecordWriter& out)
    : input_name_(input_name), node_count_(node_count), out_(out) {}

void EdgeWriter::write(const IdBlock& block) {
  const int32_t* ids = block.ids.get();
  size_t n = block.id_count;
  for (size_t i = 0; i < n; ++i) {
    if (i + kPrefetchDistance < n) map_.prefetch(ids[i + kPrefetchDistance]);
    int32_t dense = map_.assign(ids[i]);
    if (static_cast<size_t>(dense) == table_.size()) {
      if (table_.size() == static_cast<size_t>(node_count_))
        fail_at(input_name_, line_of_id(block, i),
                "id " + std::to_string(ids[i]) + " is one more distinct id than the " +
                    std::to_string(node_count_) + " nodes the count line declares");
      table_.push_back(ids[i]);
    }
    if (pending_source_ < 0) {
      pending_source_ = dense;
    } else {
      out_.write(pending_source_, dense);
      pending_source_ = -1;
    }
  }
}

}  // namespace relabel
