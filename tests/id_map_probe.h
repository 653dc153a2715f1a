// What the id map's tests ask of it beyond what the edge phase uses: a plain lookup that
// never inserts, a wide assignment that hashes the id itself, and the slot count. A
// friend of IdMap, so that the production class carries none of it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pipeline/id_map.h"

namespace relabel {

struct IdMapProbe {
  // Dense id of `id`, or -1 when the map has not met it.
  static int32_t find(const IdMap& map, int64_t id) {
    if (!map.wide() && id != static_cast<int32_t>(id)) return -1;
    if (map.by_id_) {
      if (static_cast<uint32_t>(id) >= map.by_id_size_) return -1;
      return static_cast<int32_t>(map.by_id_[static_cast<uint32_t>(id)]) - 1;
    }
    for (size_t i = map.wide() ? map.wide_hash(id) & map.mask_ : map.narrow_hash(static_cast<int32_t>(id)) & map.mask_;;
         i = (i + 1) & map.mask_) {
      const IdMap::Slot s = map.slots_[i];
      if (s.dense_plus_one == 0) return -1;
      if (map.table_[s.dense_plus_one - 1] == id) return static_cast<int32_t>(s.dense_plus_one - 1);
    }
  }
  static int32_t assign_wide(IdMap& map, int64_t id) { return map.assign_wide(id, map.wide_hash(id)); }
  static size_t capacity(const IdMap& map) { return map.mask_ + 1; }
};

}  // namespace relabel
