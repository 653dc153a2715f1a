// The id map's one loop over a run of ids, and the lookups of each form it runs with. Map
// places are prefetched well ahead of use: their random reads dominate the ordered step.
#include "pipeline/id_map.h"

#include <algorithm>
#include <bit>
#include <mutex>

#include "platform/compiler.h"

namespace relabel {

namespace {

// How many ids ahead of its lookup an id's place is prefetched: far enough for the
// random read to arrive in time, near enough to stay in the cache. Once the map is wide,
// the matching-table entry a slot points to is prefetched too, nearer (the slot is in
// the cache by then).
constexpr size_t kPlacesAhead = 64;
constexpr size_t kEntriesAhead = 16;
// What picks each place (an id, a hash) between the two, computed once: a power of two
// above kPlacesAhead.
constexpr size_t kPickRing = 128;
static_assert(std::has_single_bit(kPickRing) && kPickRing > kPlacesAhead && kEntriesAhead < kPlacesAhead);

// The loop: positions at(from), ..., at(n - 1) of `ids`, in order, with the places of
// the ids kPlacesAhead on prefetched. An id that repeats the one two positions before it
// takes that one's dense id; any other the one `look_up(id, pick)` gives. `take(p, d)`
// keeps dense id `d` for position `p`, or returns false to stop there: returns the k it
// stopped at, or `n`.
template <typename Places, typename Id, typename At, typename LookUp, typename Take>
RELABEL_ALWAYS_INLINE inline size_t each_id(const Places& places, const Id* ids, At at, size_t from, size_t n,
                                            const int32_t* dense, LookUp&& look_up, Take&& take) {
  uint64_t picks[kPickRing];
  auto look_ahead = [&](size_t j) {
    const uint64_t pick = places.pick(ids[at(j)]);
    picks[j & (kPickRing - 1)] = pick;
    places.prefetch(pick);
  };
  for (size_t j = from; j < std::min(n, from + kPlacesAhead); ++j) look_ahead(j);
  if constexpr (Places::kEntries) {
    for (size_t j = from; j < std::min(n, from + kEntriesAhead); ++j) places.prefetch_entry(picks[j & (kPickRing - 1)]);
  }
  for (size_t k = from; k < n; ++k) {
    if (k + kPlacesAhead < n) look_ahead(k + kPlacesAhead);
    if constexpr (Places::kEntries) {
      if (k + kEntriesAhead < n) places.prefetch_entry(picks[(k + kEntriesAhead) & (kPickRing - 1)]);
    }
    const size_t p = at(k);
    // Two before is given by now: earlier in this run, or before it.
    const int32_t d = p >= 2 && ids[p] == ids[p - 2] ? dense[p - 2] : look_up(ids[p], picks[k & (kPickRing - 1)]);
    if (!take(p, d)) return k;
  }
  return n;
}

// Keeps each dense id given, up to the first that is none (a new id with no place in the
// array, or one too many).
struct KeepDense {
  int32_t* dense;
  bool operator()(size_t p, int32_t d) const {
    if (d < 0) [[unlikely]]
      return false;
    dense[p] = d;
    return true;
  }
};

// Positions: every one in turn, or those listed.
struct EveryPosition {
  size_t operator()(size_t k) const { return k; }
};
struct ListedPosition {
  const uint32_t* positions;
  size_t operator()(size_t k) const { return positions[k]; }
};

}  // namespace

// The forms of the map, as the loop sees them: what picks an id's place, its prefetch,
// and whether that place points to a second read (an entry of the matching table).
struct IdMap::ByIdPlaces {
  const IdMap& map;
  static constexpr bool kEntries = false;
  uint64_t pick(int64_t id) const { return static_cast<uint32_t>(id); }
  // Any id's place: ids beyond the array are brought within it, whatever they read.
  void prefetch(uint64_t pick) const { relabel::prefetch(&map.by_id_[pick & (map.by_id_size_ - 1)]); }
  void prefetch_entry(uint64_t) const {}
};

struct IdMap::NarrowSlots {
  const IdMap& map;
  static constexpr bool kEntries = false;
  uint64_t pick(int64_t id) const { return map.narrow_hash(static_cast<int32_t>(id)); }
  void prefetch(uint64_t h) const { relabel::prefetch(&map.slots_[h & map.mask_]); }
  void prefetch_entry(uint64_t) const {}
};

struct IdMap::WideSlots {
  const IdMap& map;
  static constexpr bool kEntries = true;
  uint64_t pick(int64_t id) const { return map.wide_hash(id); }
  void prefetch(uint64_t h) const { relabel::prefetch(&map.slots_[h & map.mask_]); }
  // The entry of the first slot whose key may be the id's.
  void prefetch_entry(uint64_t h) const {
    map.probe<false>(h, static_cast<uint32_t>(h >> 32), [&](Slot s) {
      map.table_.prefetch(s.dense_plus_one - 1);
      return true;
    });
  }
};

template <bool kShared, typename Same>
RELABEL_ALWAYS_INLINE inline IdMap::Probed IdMap::probe(uint64_t h, uint32_t key, Same&& same) const {
  for (size_t i = h & mask_;; i = (i + 1) & mask_) {
    const Slot s = kShared ? std::atomic_ref<Slot>(slots_[i]).load(std::memory_order_relaxed) : slots_[i];
    if (s.dense_plus_one == 0 || (s.key == key && same(s))) return {i, s};
  }
}

void IdMap::place(uint64_t h, Slot entry) {
  slots_[probe<false>(h, 0, [](Slot) { return false; }).at] = entry;
}

RELABEL_ALWAYS_INLINE inline int32_t IdMap::assign_by_id(int32_t id, std::vector<int64_t>& new_ids) {
  const uint32_t at = static_cast<uint32_t>(id);
  if (at >= by_id_size_) return kNoPlace;
  // A page the array has not taken is never read: reading it would bring it in.
  if (page_taken(at)) {
    const uint32_t dense_plus_one = by_id_[at];
    if (dense_plus_one != 0) return static_cast<int32_t>(dense_plus_one - 1);
  } else if (!array_can_take_page()) {
    return kNoPlace;
  }
  return insert_by_id(id, new_ids);
}

template <bool kWide>
RELABEL_ALWAYS_INLINE inline int32_t IdMap::assign_hashed(int64_t id, uint64_t h, std::vector<int64_t>& new_ids) {
  const uint32_t key = kWide ? static_cast<uint32_t>(h >> 32) : static_cast<uint32_t>(id);
  // Narrow, the key is the id; wide, the id behind a matching key is confirmed.
  const Probed found =
      probe<false>(h, key, [&](Slot s) { return !kWide || table_.wide_at(s.dense_plus_one - 1) == id; });
  if (found.slot.dense_plus_one != 0) return static_cast<int32_t>(found.slot.dense_plus_one - 1);
  return insert_at(found.at, key, id, new_ids);
}

RELABEL_ALWAYS_INLINE inline int32_t IdMap::find_by_id(int32_t id) const {
  const uint32_t at = static_cast<uint32_t>(id);
  // An id beyond the array is left to the ordered step, which then hashes the map; one
  // in a page not taken is not met yet, and reading it would bring the page in.
  if (at >= by_id_size_ || !page_taken(at)) return -1;
  return static_cast<int32_t>(std::atomic_ref<uint32_t>(by_id_[at]).load(std::memory_order_relaxed)) - 1;
}

RELABEL_ALWAYS_INLINE inline int32_t IdMap::find_narrow(int32_t id, uint64_t h) const {
  const Probed found = probe<true>(h, static_cast<uint32_t>(id), [](Slot) { return true; });
  return static_cast<int32_t>(found.slot.dense_plus_one) - 1;
}

template <typename At>
size_t IdMap::assign_narrow(const int32_t* ids, At at, size_t n, int32_t* dense, std::vector<int64_t>& new_ids) {
  if (wide()) return assign_wide(ids, at, n, dense, new_ids);
  size_t k = 0;
  if (by_id_) {
    k = each_id(ByIdPlaces{*this}, ids, at, 0, n, dense,
                [&](int32_t id, uint64_t) { return assign_by_id(id, new_ids); }, KeepDense{dense});
    // All, or one id too many; else the rest, from the first id that has no place in
    // the array, hashed.
    if (k == n || size_ >= most_ids_) return k;
    hash_all();
  }
  return each_id(NarrowSlots{*this}, ids, at, k, n, dense,
                 [&](int32_t id, uint64_t h) { return assign_hashed<false>(id, h, new_ids); }, KeepDense{dense});
}

template <typename Id, typename At>
size_t IdMap::assign_wide(const Id* ids, At at, size_t n, int32_t* dense, std::vector<int64_t>& new_ids) {
  if (!wide()) widen();
  return each_id(WideSlots{*this}, ids, at, 0, n, dense,
                 [&](int64_t id, uint64_t h) { return assign_hashed<true>(id, h, new_ids); }, KeepDense{dense});
}

size_t IdMap::assign(const int32_t* ids, size_t count, int32_t* dense, std::vector<int64_t>& new_ids) {
  return assign_narrow(ids, EveryPosition{}, count, dense, new_ids);
}

size_t IdMap::assign(const int64_t* ids, size_t count, int32_t* dense, std::vector<int64_t>& new_ids) {
  return assign_wide(ids, EveryPosition{}, count, dense, new_ids);
}

size_t IdMap::assign_at(const int32_t* ids, const std::vector<uint32_t>& positions, size_t count, int32_t* dense,
                        std::vector<int64_t>& new_ids) {
  const size_t n = static_cast<size_t>(std::lower_bound(positions.begin(), positions.end(), count) - positions.begin());
  const size_t k = assign_narrow(ids, ListedPosition{positions.data()}, n, dense, new_ids);
  return k < n ? positions[k] : count;
}

bool IdMap::find_known(const int32_t* ids, size_t count, int32_t* dense, std::vector<uint32_t>& unknown) const {
  std::shared_lock lock(moving_);
  unknown.clear();
  if (wide()) return false;
  auto take = [&](size_t p, int32_t d) {
    dense[p] = d;
    if (d < 0) unknown.push_back(static_cast<uint32_t>(p));
    return true;
  };
  if (by_id_) {
    each_id(ByIdPlaces{*this}, ids, EveryPosition{}, 0, count, dense, [&](int32_t id, uint64_t) { return find_by_id(id); },
            take);
  } else {
    each_id(NarrowSlots{*this}, ids, EveryPosition{}, 0, count, dense,
            [&](int32_t id, uint64_t h) { return find_narrow(id, h); }, take);
  }
  return true;
}

}  // namespace relabel
