// Dense-id assignment, block by block, straight into the record writer's buffer. Map
// slots are prefetched well ahead of use: the map's random reads dominate the run.
#include "edge_writer.h"

#include <algorithm>
#include <string>

#include "failure.h"

namespace relabel {

namespace {

// How far ahead of its use an id's map slot is prefetched.
constexpr size_t kPrefetchDistance = 32;

}  // namespace

EdgeWriter::EdgeWriter(const std::string& input_name, int32_t node_count, RecordWriter& out)
    : input_name_(input_name), node_count_(node_count), out_(out) {}

void EdgeWriter::write(const IdBlock& block) {
  const int32_t* ids = block.ids.get();
  const size_t n = block.id_count;
  for (size_t i = 0; i < std::min(n, kPrefetchDistance); ++i) map_.prefetch(ids[i]);
  for (size_t i = 0; i < n;) {
    int32_t* dense = out_.space();
    const size_t stop = std::min(n, i + out_.room());
    for (size_t k = i; k < stop; ++k) {
      if (k + kPrefetchDistance < n) map_.prefetch(ids[k + kPrefetchDistance]);
      int32_t d = map_.assign(ids[k]);
      if (static_cast<size_t>(d) == table_.size()) [[unlikely]] {
        if (table_.size() == static_cast<size_t>(node_count_))
          fail_at(input_name_, line_of_id(block, k),
                  "id " + std::to_string(ids[k]) + " is one more distinct id than the " +
                      std::to_string(node_count_) +
                      (node_count_ == 1 ? " node" : " nodes") + " the count line declares");
        table_.push_back(ids[k]);
      }
      *dense++ = d;
    }
    out_.advance(stop - i);
    i = stop;
  }
}

}  // namespace relabel
