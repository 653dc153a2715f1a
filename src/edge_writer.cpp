// Dense-id assignment, block by block, straight into the record writer's buffer. Map
// slots are prefetched well ahead of use: the map's random reads dominate the run.
#include "edge_writer.h"

#include <algorithm>
#include <string>

#include "failure.h"

namespace relabel {

namespace {

// How far ahead of its use an id's map slot is prefetched; once the map is wide, also
// how far ahead its matching-table entry is (read from the slot, by then in the cache).
constexpr size_t kSlotAhead = 32;
constexpr size_t kKeyAhead = 16;
// Hashes of the ids between the two, computed once: a power of two above kSlotAhead.
constexpr size_t kHashRing = 64;
static_assert((kHashRing & (kHashRing - 1)) == 0 && kHashRing > kSlotAhead && kKeyAhead < kSlotAhead);

}  // namespace

EdgeWriter::EdgeWriter(const std::string& input_name, int32_t node_count, RecordWriter<int32_t>& out)
    : input_name_(input_name), node_count_(node_count), out_(out) {}

template <bool kWide, typename Id>
void EdgeWriter::look_ahead(const Id* ids, size_t j, uint64_t* hashes) const {
  if constexpr (kWide) {
    const uint64_t h = map_.wide_hash(ids[j]);
    hashes[j & (kHashRing - 1)] = h;
    map_.prefetch_wide_slot(h);
  } else {
    map_.prefetch_narrow(ids[j]);
  }
}

template <bool kWide, typename Id>
void EdgeWriter::assign(const IdBlock& block) {
  const Id* ids = block.ids<Id>();
  const size_t n = block.id_count;
  uint64_t hashes[kHashRing];  // wide: the hashes of the ids looked ahead at
  for (size_t j = 0; j < std::min(n, kSlotAhead); ++j) look_ahead<kWide>(ids, j, hashes);
  if constexpr (kWide) {
    for (size_t j = 0; j < std::min(n, kKeyAhead); ++j) map_.prefetch_wide_key(hashes[j & (kHashRing - 1)]);
  }
  for (size_t i = 0; i < n;) {
    int32_t* dense = out_.space();
    const size_t stop = std::min(n, i + out_.room());
    for (size_t k = i; k < stop; ++k) {
      if (k + kSlotAhead < n) look_ahead<kWide>(ids, k + kSlotAhead, hashes);
      int32_t d;
      if constexpr (kWide) {
        if (k + kKeyAhead < n) map_.prefetch_wide_key(hashes[(k + kKeyAhead) & (kHashRing - 1)]);
        d = map_.assign_wide(ids[k], hashes[k & (kHashRing - 1)]);
      } else {
        d = map_.assign_narrow(ids[k]);
      }
      // Known ids have dense ids below N; only a new one can reach it.
      if (d >= node_count_) [[unlikely]]
        fail_at(input_name_, line_of_id(block, k),
                "id " + std::to_string(ids[k]) + " is one more distinct id than the " + std::to_string(node_count_) +
                    (node_count_ == 1 ? " node" : " nodes") + " the count line declares");
      *dense++ = d;
    }
    out_.advance(stop - i);
    i = stop;
  }
}

void EdgeWriter::write(const IdBlock& block) {
  if (block.wide) {
    // The first block with an id beyond 32 bits widens the map; dense ids are given in
    // the same order either way.
    if (!map_.wide()) map_.widen();
    assign<true, int64_t>(block);
  } else if (map_.wide()) {
    assign<true, int32_t>(block);
  } else {
    assign<false, int32_t>(block);
  }
}

}  // namespace relabel
