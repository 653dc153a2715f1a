// The id map: input id -> dense id, handing out 0, 1, 2, ... to ids in the order they
// are first looked up, and recording each new id in the matching table. Used by the
// edge phase once per token.
// While every id is small (0 to 4 times the ids expected, or the bytes of the slots' first
// room), the map is an array indexed by the id itself: one 4-byte read per lookup, no
// hash, no probe; its pages cost memory only where ids fall, and it takes a new one only
// while its pages stay within 16 MiB, or 20 bytes per id met. At the first other id
// it becomes an open-addressing table of 8-byte slots, never iterated, probed linearly,
// filled anew from the matching table; it goes back to the array, between chunks, once
// the pages its ids fall in fit that budget again (ids met densely enough). While every
// id fits 32 bits a slot
// holds the id itself. At the first id that does not, the map widens once: a slot then
// holds 32 bits of the id's hash, and a match is confirmed against the id the matching
// table holds for that dense id. Slots stay 8 bytes, so memory per id grows only by the
// table's wider entries.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <shared_mutex>

#include "pipeline/matching_table.h"
#include "platform/compiler.h"

namespace relabel {

// Whether ids[k] is the id two before it: in a list sorted by source, the source of the
// pair before. Such an id has the dense id given two before, with no lookup; one
// comparison costs far less than a slot read, and a list in any order pays only that.
template <typename Id>
inline bool repeats_two_back(const Id* ids, size_t k) {
  return k >= 2 && ids[k] == ids[k - 2];
}

class IdMap {
 public:
  // `expected_ids`: how many distinct ids the file declares, a hint. Room for them is
  // made at once, up to 16 MiB of slots, so that a typical file never waits for the map
  // to grow while nothing else can go on; a larger map grows as ids come. The array
  // indexed by id spans ids below 4 times that many, at most a quarter of
  // `usable_memory` bytes (the process's, unless given): address space only, its pages
  // are taken as the budget above allows.
  explicit IdMap(size_t expected_ids = 0, std::optional<uint64_t> usable_memory = {});
  ~IdMap();
  IdMap(const IdMap&) = delete;
  IdMap& operator=(const IdMap&) = delete;

  // The dense ids of the ids[0, count) the map holds already, -1 for the others; returns
  // whether it looked (a wide map is not looked into: then all are -1). Safe on any
  // thread while one other inserts: a slot is filled in one atomic store, and the map
  // does not grow meanwhile. An id inserted during the call may show as -1.
  bool find_known(const int32_t* ids, size_t count, int32_t* dense) const;

  // While the map is the array indexed by id: whether `id` falls in its range, whether it
  // has its place there (a known id; a new one whose page the array has taken, or may
  // take), and the dense id (a new id gets the next dense id; -1 for a new one that has
  // no place) and prefetch of an id in range.
  bool by_id() const { return by_id_ != nullptr; }
  bool in_array_range(int32_t id) const { return static_cast<uint32_t>(id) < by_id_size_; }
  // A page the array has not taken is never read: reading it would bring it in.
  bool fits_by_id(int32_t id) const { return in_array_range(id) && page_open(static_cast<uint32_t>(id)); }
  int32_t assign_by_id(int32_t id) {
    const uint32_t at = static_cast<uint32_t>(id);
    if (page_taken(at)) {
      const uint32_t dense_plus_one = by_id_[at];
      if (dense_plus_one != 0) return static_cast<int32_t>(dense_plus_one - 1);
      return insert_by_id(id);
    }
    return array_can_take_page() ? insert_by_id(id) : -1;
  }
  void prefetch_by_id(int32_t id) const { prefetch(&by_id_[static_cast<uint32_t>(id) & (by_id_size_ - 1)]); }
  // Leaves the array for hashed slots (as many bytes, or more if the ids need them),
  // for an id that does not fit.
  void hash_all();
  // Between chunks, in the ordered step: while hashed and narrow, goes back to the array
  // indexed by id when every id met lies within its reach and the pages they fall in fit
  // the budget; tried at most once each time the ids met double, so moving to and fro
  // costs O(1) per id.
  void index_by_id_when_dense();

  // Once hashed, while narrow: the id's seeded hash, whose low bits pick its first slot.
  // A seeded mix keeps probes short whatever ids a file holds.
  uint32_t narrow_hash(int32_t id) const {
    uint32_t h = static_cast<uint32_t>(id) ^ seed_;
    h ^= h >> 16;
    h *= 0x85ebca6bu;
    h ^= h >> 13;
    h *= 0xc2b2ae35u;
    h ^= h >> 16;
    return h;
  }
  // Dense id of `id`, whose narrow_hash() is `h`; a new id gets the next dense id.
  int32_t assign_narrow(int32_t id, uint32_t h) {
    for (size_t i = h & mask_;; i = (i + 1) & mask_) {
      Slot s = slots_[i];
      if (s.dense_plus_one == 0) return insert_at(i, static_cast<uint32_t>(id), id);
      if (s.key == static_cast<uint32_t>(id)) return static_cast<int32_t>(s.dense_plus_one - 1);
    }
  }
  // Dense id of `id`, which fits 32 bits, whether the map is indexed by id or hashed.
  // Only while the map is not wide.
  int32_t assign_narrow(int32_t id) {
    if (by_id_) {
      if (fits_by_id(id)) return assign_by_id(id);
      hash_all();
    }
    return assign_narrow(id, narrow_hash(id));
  }

  // Once wide: the id's seeded hash; its low bits pick the slot, its high half is the
  // slot's key.
  uint64_t wide_hash(int64_t id) const {
    uint64_t h = static_cast<uint64_t>(id) ^ (uint64_t{seed_} << 32 | seed_);
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdull;
    h ^= h >> 33;
    h *= 0xc4ceb9fe1a85ec53ull;
    h ^= h >> 33;
    return h;
  }

  // Dense id of any `id`, whose wide_hash() is `h`; a new id gets the next dense id.
  // Only once the map is wide.
  int32_t assign_wide(int64_t id, uint64_t h) {
    const uint32_t tag = static_cast<uint32_t>(h >> 32);
    for (size_t i = h & mask_;; i = (i + 1) & mask_) {
      Slot s = slots_[i];
      if (s.dense_plus_one == 0) return insert_at(i, tag, id);
      if (s.key == tag && table_.wide_at(s.dense_plus_one - 1) == id) return static_cast<int32_t>(s.dense_plus_one - 1);
    }
  }

  // From now on any id may be looked up (assign_wide). Rehashes every slot once.
  void widen();
  bool wide() const { return table_.wide(); }

  // How many ids ahead of its lookup an id's slot is prefetched: far enough for the
  // random read to arrive in time, near enough to stay in the cache.
  static constexpr size_t kSlotsAhead = 64;
  // Hint that `id`, which fits 32 bits, is looked up soon: brings its place into the
  // cache, whether the map is indexed by id or hashed.
  void prefetch_narrow(int32_t id) const {
    if (by_id_) {
      prefetch_by_id(id);
    } else {
      prefetch_slot(narrow_hash(id));
    }
  }
  // Hashed: the first slot of the id whose hash (narrow or wide) is `h`. Once wide, a
  // second step, when that slot is in the cache: the matching-table entry it points to.
  void prefetch_slot(uint64_t h) const { prefetch(&slots_[h & mask_]); }
  void prefetch_wide_key(uint64_t h) const {
    // Probes as a lookup would, a few slots at most (a hit is found within two or three
    // at this load), and stops at the first key that may be the one.
    const uint32_t tag = static_cast<uint32_t>(h >> 32);
    for (size_t i = h & mask_, probes = 0; probes < kKeyProbes; i = (i + 1) & mask_, ++probes) {
      Slot s = slots_[i];
      if (s.dense_plus_one == 0) return;
      if (s.key == tag) return table_.prefetch(s.dense_plus_one - 1);
    }
  }

  size_t size() const { return size_; }

  // The input ids in dense-id order.
  const MatchingTable& table() const { return table_; }

 private:
  // Aligned so that a slot is read and written whole, atomically.
  struct alignas(8) Slot {
    uint32_t key;             // the id (narrow) or the high half of its hash (wide)
    uint32_t dense_plus_one;  // 0 marks an empty slot
  };
  static_assert(std::atomic_ref<Slot>::is_always_lock_free);
  static constexpr size_t kKeyProbes = 8;
  static Slot* allocate(size_t count);
  static void release(Slot* slots, size_t count);

  int32_t insert_at(size_t i, uint32_t key, int64_t id);
  int32_t insert_by_id(int32_t id);
  // Whether an id met lies in the 2 MiB page of `id` (below the reach): then, while
  // indexed by id, the array has taken that page. Read whole, as find_known may read it
  // while the ordered step marks another.
  bool page_taken(uint64_t id) const {
    const uint64_t page = id / kIdsPerPage;
    return std::atomic_ref<uint64_t>(const_cast<uint64_t&>(touched_[page / 64])).load(std::memory_order_relaxed) >>
               (page % 64) &
           1;
  }
  // Whether a new id in the array's page of `id` may go there: the page is taken, or the
  // array may take one more.
  bool page_open(uint32_t id) const { return page_taken(id) || array_can_take_page(); }
  bool array_can_take_page() const;
  // Whether `pages` of an array spanning `span` ids, for `ids` met, fit the budget.
  static bool array_fits(uint64_t pages, uint64_t ids, uint64_t span);
  // Notes a new id's page, and whether the id lies within the array's reach.
  void note_page_of(int64_t id);
  // Moves every entry into a new table of `capacity` slots.
  void rehash(size_t capacity);

  // The array indexed by id, dense id + 1 per id (0: not met), while every id has been
  // below by_id_size_; nullptr while hashed. Its pages (huge pages where the system gives
  // them: the largest a page may be) are those ids have fallen in, and take at most
  // kArrayFixedBytes, or kArrayBytesPerId per id met: never much more than hashed slots
  // for the same ids, whatever the count line declares or the input is.
  static constexpr uint64_t kPageBytes = uint64_t{2} << 20;
  static constexpr uint64_t kIdsPerPage = kPageBytes / sizeof(uint32_t);
  static constexpr uint64_t kArrayFixedBytes = uint64_t{16} << 20;
  static constexpr uint64_t kArrayBytesPerId = 20;
  static constexpr uint64_t kMostArrayIds = uint64_t{1} << 31;  // every id a non-negative int32 can be
  uint32_t* by_id_ = nullptr;
  uint64_t by_id_size_ = 0;
  uint64_t first_array_ids_ = 0;  // the range made at first, for the ids expected
  uint64_t reach_ids_ = 0;        // the most ids the array may span: a power of two
  // A bit per page below the reach that holds an id met, in either form of the map.
  uint64_t touched_[kMostArrayIds / kIdsPerPage / 64] = {};
  uint64_t touched_pages_ = 0;
  bool within_reach_ = true;  // every id met lies in [0, reach_ids_)
  uint64_t top_id_ = 0;       // the largest id met, while within reach
  size_t index_again_at_ = 0;  // ids met before the array is tried again
  Slot* slots_ = nullptr;
  size_t mask_ = 0;
  size_t size_ = 0;
  size_t grow_at_ = 0;
  uint32_t seed_ = 0;
  MatchingTable table_;
  // Held shared by find_known, exclusively while the slots move (growth, widening).
  mutable std::shared_mutex moving_;
};

}  // namespace relabel
