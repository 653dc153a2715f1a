// Growth, widening and insertion of the id map. The table doubles when it is three
// quarters full: short probes, and at most about 21 bytes per id right after a doubling.
#include "pipeline/id_map.h"

#include <algorithm>
#include <bit>
#include <mutex>
#include <new>
#include <stdexcept>
#include <random>

#include "platform/platform.h"

namespace relabel {

namespace {

constexpr size_t kInitialSlots = 1024;
constexpr size_t kMostSlotsAtOnce = (size_t{16} << 20) / 8;
static_assert(std::has_single_bit(kInitialSlots) && std::has_single_bit(kMostSlotsAtOnce));

// The array indexed by id covers ids below this many per id expected: 16 bytes each, as
// many as the hashed slots take right after a doubling. Real graphs' ids mostly lie
// within a small multiple of their node count.
constexpr uint64_t kArrayIdsPerExpectedId = 4;
constexpr uint64_t kMostArrayIds = uint64_t{1} << 31;  // every id a non-negative int32 can be

}  // namespace

void IdMap::release(Slot* slots, size_t count) { platform::release_zeroed(slots, count * sizeof(Slot)); }

IdMap::Slot* IdMap::allocate(size_t count) {
  // Zeroed slots are empty slots.
  void* p = platform::allocate_zeroed(count * sizeof(Slot));
  if (!p) throw std::bad_alloc();
  return static_cast<Slot*>(p);
}

IdMap::IdMap(size_t expected_ids, std::optional<uint64_t> array_allowance) {
  // The hashed slots' first room: at most three quarters full with the ids expected, as
  // after a growth, and at most kMostSlotsAtOnce.
  const size_t wanted = std::bit_ceil(std::min(expected_ids, kMostSlotsAtOnce / 4 * 3) / 3 * 4 + 1);
  const size_t capacity = std::clamp(wanted, kInitialSlots, kMostSlotsAtOnce);
  mask_ = capacity - 1;
  grow_at_ = capacity / 4 * 3;
  seed_ = std::random_device{}();
  // The array indexed by id: as many ids as that room's bytes hold, or more for the ids
  // expected; its pages cost nothing until an id falls in them. Where the system will not
  // map that much, a smaller one.
  const uint64_t room_ids = capacity * sizeof(Slot) / sizeof(uint32_t);
  uint64_t ids = std::min(std::max(room_ids, std::bit_ceil(kArrayIdsPerExpectedId * expected_ids)), kMostArrayIds);
  void* array = nullptr;
  while (!(array = platform::allocate_zeroed(ids * sizeof(uint32_t))) && ids > room_ids) ids /= 2;
  if (!array) throw std::bad_alloc();
  by_id_ = static_cast<uint32_t*>(array);
  by_id_size_ = ids;
  room_bytes_ = capacity * sizeof(Slot);
  touched_.assign((ids + kIdsPerPage - 1) / kIdsPerPage / 64 + 1, 0);
  // While ids come, the array may take its pages up to a quarter of the machine's memory
  // (a graph's ids reach over their range long before they are all met); beyond that,
  // as many bytes per id met as hashed slots would take, and then it gives way to them.
  array_allowance_ =
      std::min<uint64_t>(ids * sizeof(uint32_t), array_allowance.value_or(platform::physical_memory() / 4));
}

IdMap::~IdMap() {
  if (by_id_) {
    platform::release_zeroed(by_id_, uint64_t{by_id_size_} * sizeof(uint32_t));
  } else {
    release(slots_, mask_ + 1);
  }
}

bool IdMap::array_can_take_page() const {
  const uint64_t bytes = std::min((touched_pages_ + 1) * kPageBytes, by_id_size_ * sizeof(uint32_t));
  return bytes <= std::max({room_bytes_, array_allowance_, kArrayBytesPerId * (size_ + 1)});
}

int32_t IdMap::insert_by_id(int32_t id) {
  const int32_t dense = static_cast<int32_t>(size_);
  const uint64_t page = static_cast<uint32_t>(id) / kIdsPerPage;
  if (!(touched_[page / 64] >> (page % 64) & 1)) {
    touched_[page / 64] |= uint64_t{1} << (page % 64);
    ++touched_pages_;
  }
  table_.push_back(id);
  // Whole, as find_known may read it at the same time.
  std::atomic_ref<uint32_t>(by_id_[static_cast<uint32_t>(id)]).store(static_cast<uint32_t>(size_) + 1,
                                                                      std::memory_order_relaxed);
  ++size_;
  return dense;
}

void IdMap::hash_all() {
  std::unique_lock lock(moving_);
  // The array is given back before the slots are made, so the map never holds both:
  // what it held, the matching table holds too. (Should the slots be refused, the run
  // ends: nothing is left to release.)
  platform::release_zeroed(by_id_, uint64_t{by_id_size_} * sizeof(uint32_t));
  by_id_ = nullptr;
  touched_ = {};
  slots_ = nullptr;
  size_t capacity = mask_ + 1;
  while (size_ > capacity / 4 * 3) capacity *= 2;
  slots_ = allocate(capacity);
  mask_ = capacity - 1;
  grow_at_ = capacity / 4 * 3;
  for (size_t dense = 0; dense < size_; ++dense) {
    const int32_t id = table_.narrow_at(dense);
    size_t i = narrow_hash(id) & mask_;
    while (slots_[i].dense_plus_one != 0) i = (i + 1) & mask_;
    slots_[i] = Slot{static_cast<uint32_t>(id), static_cast<uint32_t>(dense) + 1};
  }
}

bool IdMap::find_known(const int32_t* ids, size_t count, int32_t* dense) const {
  std::shared_lock lock(moving_);
  if (wide()) {
    std::fill(dense, dense + count, -1);
    return false;
  }
  if (by_id_) {
    for (size_t k = 0; k < std::min(count, kSlotsAhead); ++k) prefetch_by_id(ids[k]);
    for (size_t k = 0; k < count; ++k) {
      if (k + kSlotsAhead < count) prefetch_by_id(ids[k + kSlotsAhead]);
      const uint32_t id = static_cast<uint32_t>(ids[k]);
      // An id beyond the array is left to the ordered step, which then hashes the map.
      dense[k] = id < by_id_size_
                     ? static_cast<int32_t>(std::atomic_ref<uint32_t>(by_id_[id]).load(std::memory_order_relaxed)) - 1
                     : -1;
    }
    return true;
  }
  // Slots are prefetched well ahead of use, as in the ordered step.
  for (size_t j = 0; j < std::min(count, kSlotsAhead); ++j) prefetch_narrow(ids[j]);
  for (size_t k = 0; k < count; ++k) {
    if (k + kSlotsAhead < count) prefetch_narrow(ids[k + kSlotsAhead]);
    const int32_t id = ids[k];
    if (repeats_two_back(ids, k)) {
      dense[k] = dense[k - 2];
      continue;
    }
    int32_t found = -1;
    for (size_t i = narrow_hash(id) & mask_;; i = (i + 1) & mask_) {
      const Slot s = std::atomic_ref<Slot>(slots_[i]).load(std::memory_order_relaxed);
      if (s.dense_plus_one == 0) break;
      if (s.key == static_cast<uint32_t>(id)) {
        found = static_cast<int32_t>(s.dense_plus_one - 1);
        break;
      }
    }
    dense[k] = found;
  }
  return true;
}

int32_t IdMap::insert_at(size_t i, uint32_t key, int64_t id) {
  int32_t dense = static_cast<int32_t>(size_);
  table_.push_back(id);
  // Whole, as find_known may read it at the same time.
  std::atomic_ref<Slot>(slots_[i]).store(Slot{key, static_cast<uint32_t>(size_) + 1}, std::memory_order_relaxed);
  if (++size_ > grow_at_) rehash((mask_ + 1) * 2);
  return dense;
}

void IdMap::rehash(size_t capacity) {
  if (!std::has_single_bit(capacity)) throw std::logic_error("id map capacity must be a power of two");
  std::unique_lock lock(moving_);
  const size_t old_capacity = mask_ + 1;
  Slot* old = slots_;
  slots_ = allocate(capacity);  // on failure the map stays as it was
  mask_ = capacity - 1;
  grow_at_ = capacity / 4 * 3;
  for (size_t j = 0; j < old_capacity; ++j) {
    Slot s = old[j];
    if (s.dense_plus_one == 0) continue;
    // An entry's first slot; once wide, its key too comes from the id's hash.
    size_t i;
    if (wide()) {
      const uint64_t h = wide_hash(table_.wide_at(s.dense_plus_one - 1));
      i = h & mask_;
      s.key = static_cast<uint32_t>(h >> 32);
    } else {
      i = narrow_hash(static_cast<int32_t>(s.key)) & mask_;
    }
    while (slots_[i].dense_plus_one != 0) i = (i + 1) & mask_;
    slots_[i] = s;
  }
  release(old, old_capacity);
}

void IdMap::widen() {
  if (by_id_) hash_all();
  // Keys become hash halves: every entry is placed anew, in a table of the same size.
  {
    std::unique_lock lock(moving_);
    table_.widen();
  }
  rehash(mask_ + 1);
}

}  // namespace relabel
