// The id map: input id -> dense id, handing out 0, 1, 2, ... to ids in the order they
// are first met, each new id added to the matching table and to the caller's list of new
// ids. The edge phase's ordered step assigns a chunk's ids through it, in file order; its
// workers look known ids up beforehand.
// Its forms share one loop (id_map.cpp): the places of the ids ahead prefetched, each id
// then found or inserted by its form. While every id is small (0 to 4 times the ids
// expected, or the bytes of the slots' first room), the map is an array indexed by the
// id itself: one 4-byte read per lookup, no hash, no probe; its pages cost memory only
// where ids fall, and it takes a new one only while its pages stay within 16 MiB, or 20
// bytes per id met. At the first other id it becomes an open-addressing table of 8-byte
// slots, never iterated, probed linearly, filled anew from the matching table; it goes
// back to the array, between chunks, once the pages its ids fall in fit that budget again
// (ids met densely enough). While every id fits 32 bits a slot holds the id itself. At
// the first id that does not, the map widens once: a slot then holds 32 bits of the id's
// hash, and a match is confirmed against the id the matching table holds for that dense
// id. Slots stay 8 bytes, so memory per id grows only by the table's wider entries.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <shared_mutex>
#include <vector>

#include "pipeline/matching_table.h"

namespace relabel {

class IdMap {
 public:
  // Dense ids are non-negative 32-bit numbers.
  static constexpr size_t kMostIds = size_t{1} << 31;

  // `expected_ids`: how many distinct ids the file declares, a hint. Room for them is
  // made at once, up to 16 MiB of slots, so that a typical file never waits for the map
  // to grow while nothing else can go on; a larger map grows as ids come. The array
  // indexed by id spans ids below 4 times that many, at most a quarter of
  // `usable_memory` bytes (the process's, unless given): address space only, its pages
  // are taken as the budget above allows. `most_ids`: how many distinct ids it may hold.
  explicit IdMap(size_t expected_ids = 0, std::optional<uint64_t> usable_memory = {}, size_t most_ids = kMostIds);
  ~IdMap();
  IdMap(const IdMap&) = delete;
  IdMap& operator=(const IdMap&) = delete;

  // Gives ids[0, count), in order, their dense ids in dense[0, count): a known id its
  // own; an id that repeats the one two before it (in a list sorted by source, the
  // source of the pair before) that one's, with no lookup, since one comparison costs far
  // less than a slot read; a new id the next one, the id then appended to the matching
  // table and to `new_ids`. Stops at a new id beyond `most_ids`, which it does not take:
  // returns its position, or `count`. 64-bit ids widen the map, for good.
  size_t assign(const int32_t* ids, size_t count, int32_t* dense, std::vector<int64_t>& new_ids);
  size_t assign(const int64_t* ids, size_t count, int32_t* dense, std::vector<int64_t>& new_ids);
  // The same for the ids at `positions` (ascending) below `count`, whose dense ids
  // find_known did not give; the others' are in `dense` already. Returns the position it
  // stopped at, or `count`.
  size_t assign_at(const int32_t* ids, const std::vector<uint32_t>& positions, size_t count, int32_t* dense,
                   std::vector<int64_t>& new_ids);

  // The dense ids of the ids[0, count) the map holds already, -1 for the others, whose
  // positions go to `unknown`; returns whether it looked (a wide map is not looked into).
  // Safe on any thread while one other assigns: an entry is stored in one atomic store,
  // and the map does not move meanwhile. An id assigned during the call may show as -1.
  bool find_known(const int32_t* ids, size_t count, int32_t* dense, std::vector<uint32_t>& unknown) const;

  // Between chunks, in the ordered step: while hashed and narrow, goes back to the array
  // indexed by id when every id met lies within its reach and the pages they fall in fit
  // the budget; tried at most once each time the ids met double, so moving to and fro
  // costs O(1) per id.
  void index_by_id_when_dense();
  // From now on any 64-bit id may be assigned. Rehashes every slot once.
  void widen();

  bool by_id() const { return by_id_ != nullptr; }
  bool wide() const { return table_.wide(); }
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
  // What a lookup gives instead of a dense id: a new id the array has no place for (the
  // map is then hashed, and the id tried again), or one beyond the most the map may hold.
  static constexpr int32_t kNoPlace = -1;
  static constexpr int32_t kFull = -2;
  struct Probed {
    size_t at;
    Slot slot;  // empty, or the one that holds the id
  };
  // The forms of the map, as the shared loop sees them (id_map.cpp).
  struct ByIdPlaces;
  struct NarrowSlots;
  struct WideSlots;

  static Slot* allocate(size_t count);
  static void release(Slot* slots, size_t count);

  // The loops over a run of narrow ids, at positions `at(0)`, `at(1)`, ...: `n` of them.
  template <typename At>
  size_t assign_narrow(const int32_t* ids, At at, size_t n, int32_t* dense, std::vector<int64_t>& new_ids);
  template <typename Id, typename At>
  size_t assign_wide(const Id* ids, At at, size_t n, int32_t* dense, std::vector<int64_t>& new_ids);
  // One id, in one form.
  int32_t assign_by_id(int32_t id, std::vector<int64_t>& new_ids);
  template <bool kWide>
  int32_t assign_hashed(int64_t id, uint64_t h, std::vector<int64_t>& new_ids);
  int32_t find_by_id(int32_t id) const;
  int32_t find_narrow(int32_t id, uint64_t h) const;
  // The one probe sequence of the slots.
  template <bool kShared, typename Same>
  Probed probe(uint64_t h, uint32_t key, Same&& same) const;
  // A seeded mix keeps probes short whatever ids a file holds; the low bits of the hash
  // pick an id's first slot, and once wide, its high half is the slot's key.
  uint32_t narrow_hash(int32_t id) const {
    uint32_t h = static_cast<uint32_t>(id) ^ seed_;
    h ^= h >> 16;
    h *= 0x85ebca6bu;
    h ^= h >> 13;
    h *= 0xc2b2ae35u;
    h ^= h >> 16;
    return h;
  }
  uint64_t wide_hash(int64_t id) const {
    uint64_t h = static_cast<uint64_t>(id) ^ (uint64_t{seed_} << 32 | seed_);
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdull;
    h ^= h >> 33;
    h *= 0xc4ceb9fe1a85ec53ull;
    h ^= h >> 33;
    return h;
  }

  // Out of line: a new id, growth, and the moves between forms.
  int32_t take_new(int64_t id, std::vector<int64_t>& new_ids);
  int32_t insert_at(size_t i, uint32_t key, int64_t id, std::vector<int64_t>& new_ids);
  int32_t insert_by_id(int32_t id, std::vector<int64_t>& new_ids);
  // Leaves the array for hashed slots (as many bytes, or more if the ids need them).
  void hash_all();
  // Doubles the slots.
  void grow();
  // The hash an entry was placed by.
  uint64_t hash_of(Slot s) const;
  // Places an entry in slots being filled, with no one reading them.
  void place(uint64_t h, Slot entry);

  // Whether an id met lies in the 2 MiB page of `id` (below the reach): then, while
  // indexed by id, the array has taken that page. Read whole, as find_known may read it
  // while the ordered step marks another.
  bool page_taken(uint64_t id) const {
    const uint64_t page = id / kIdsPerPage;
    return std::atomic_ref<uint64_t>(const_cast<uint64_t&>(touched_[page / 64])).load(std::memory_order_relaxed) >>
               (page % 64) &
           1;
  }
  bool array_can_take_page() const;
  // Whether `pages` of an array spanning `span` ids, for `ids` met, fit the budget.
  static bool array_fits(uint64_t pages, uint64_t ids, uint64_t span);
  // Notes a new id's page, and whether the id lies within the array's reach.
  void note_page_of(int64_t id);

  // The array indexed by id, dense id + 1 per id (0: not met), while every id has been
  // below by_id_size_ (a power of two); nullptr while hashed. Its pages (huge pages where
  // the system gives them: the largest a page may be) are those ids have fallen in, and
  // take at most kArrayFixedBytes, or kArrayBytesPerId per id met: never much more than
  // hashed slots for the same ids, whatever the count line declares or the input is.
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
  bool within_reach_ = true;   // every id met lies in [0, reach_ids_)
  uint64_t top_id_ = 0;        // the largest id met, while within reach
  size_t index_again_at_ = 0;  // ids met before the array is tried again
  Slot* slots_ = nullptr;
  size_t mask_ = 0;
  size_t size_ = 0;
  size_t most_ids_;
  size_t grow_at_ = 0;
  uint32_t seed_ = 0;
  MatchingTable table_;
  // Held shared by find_known, exclusively while the slots move (growth, widening).
  mutable std::shared_mutex moving_;
};

}  // namespace relabel
