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

bool fits_32_bits(int64_t id) { return id == static_cast<int32_t>(id); }

}  // namespace

EdgeWriter::EdgeWriter(const std::string& input_name, int32_t node_count, RecordWriter<int32_t>& out)
    : input_name_(input_name), node_count_(node_count), out_(out) {}

template <bool kWide>
size_t EdgeWriter::assign(const IdBlock& block, size_t from) {
  const int64_t* ids = block.ids.get();
  const size_t n = block.id_count;
  auto prefetch = [&](int64_t id) {
    if constexpr (kWide) {
      map_.prefetch_wide(id);
    } else {
      map_.prefetch_narrow(static_cast<int32_t>(id));  // a wide id ahead: a useless but harmless hint
    }
  };
  for (size_t i = from; i < std::min(n, from + kPrefetchDistance); ++i) prefetch(ids[i]);
  for (size_t i = from; i < n;) {
    int32_t* dense = out_.space();
    const size_t stop = std::min(n, i + out_.room());
    size_t k = i;
    for (; k < stop; ++k) {
      if (k + kPrefetchDistance < n) prefetch(ids[k + kPrefetchDistance]);
      int32_t d;
      if constexpr (kWide) {
        d = map_.assign_wide(ids[k]);
      } else {
        if (!fits_32_bits(ids[k])) [[unlikely]] break;
        d = map_.assign_narrow(static_cast<int32_t>(ids[k]));
      }
      // Known ids have dense ids below N; only a new one can reach it.
      if (d >= node_count_) [[unlikely]]
        fail_at(input_name_, line_of_id(block, k),
                "id " + std::to_string(ids[k]) + " is one more distinct id than the " + std::to_string(node_count_) +
                    (node_count_ == 1 ? " node" : " nodes") + " the count line declares");
      *dense++ = d;
    }
    out_.advance(k - i);
    if (k < stop) return k;
    i = stop;
  }
  return n;
}

void EdgeWriter::write(const IdBlock& block) {
  size_t done = map_.wide() ? 0 : assign<false>(block, 0);
  if (done < block.id_count) {
    if (!map_.wide()) map_.widen();
    assign<true>(block, done);
  }
}

}  // namespace relabel
