// Dense-id assignment and edge-line output, block by block: first every id of the
// block is resolved (map slots prefetched ahead of use, since the map's random accesses
// dominate), then the pairs are formatted.
#include "edge_writer.h"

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
  if (dense_.size() < n + 1) dense_.resize(n + 1);
  // dense_[0] carries the source left over from the previous block, if any.
  int32_t* dense = dense_.data() + 1;
  for (size_t i = 0; i < n; ++i) {
    if (i + kPrefetchDistance < n) map_.prefetch(ids[i + kPrefetchDistance]);
    int32_t d = map_.assign(ids[i]);
    if (static_cast<size_t>(d) == table_.size()) [[unlikely]] {
      if (table_.size() == static_cast<size_t>(node_count_))
        fail_at(input_name_, line_of_id(block, i),
                "id " + std::to_string(ids[i]) + " is one more distinct id than the " +
                    std::to_string(node_count_) + " nodes the count line declares");
      table_.push_back(ids[i]);
    }
    dense[i] = d;
  }
  size_t i = 0;
  if (pending_source_ >= 0 && n > 0) {
    out_.write(pending_source_, dense[0]);
    pending_source_ = -1;
    i = 1;
  }
  for (; i + 1 < n; i += 2) out_.write(dense[i], dense[i + 1]);
  if (i < n) pending_source_ = dense[i];
}

}  // namespace relabel
