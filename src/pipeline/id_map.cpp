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

}  // namespace

void IdMap::release(Slot* slots, size_t count) { platform::release_zeroed(slots, count * sizeof(Slot)); }

IdMap::Slot* IdMap::allocate(size_t count) {
  // Zeroed slots are empty slots.
  void* p = platform::allocate_zeroed(count * sizeof(Slot));
  if (!p) throw std::bad_alloc();
  return static_cast<Slot*>(p);
}

IdMap::IdMap(size_t expected_ids) {
  // At most three quarters full with the ids expected, as after a growth.
  const size_t wanted = std::bit_ceil(std::min(expected_ids, kMostSlotsAtOnce / 4 * 3) / 3 * 4 + 1);
  const size_t capacity = std::clamp(wanted, kInitialSlots, kMostSlotsAtOnce);
  // The slots' memory, first as the array indexed by id.
  by_id_ = static_cast<uint32_t*>(static_cast<void*>(allocate(capacity)));
  by_id_size_ = static_cast<uint32_t>(capacity * sizeof(Slot) / sizeof(uint32_t));
  mask_ = capacity - 1;
  grow_at_ = capacity / 4 * 3;
  seed_ = std::random_device{}();
}

IdMap::~IdMap() {
  if (by_id_) {
    release(static_cast<Slot*>(static_cast<void*>(by_id_)), mask_ + 1);
  } else {
    release(slots_, mask_ + 1);
  }
}

int32_t IdMap::insert_by_id(int32_t id) {
  const int32_t dense = static_cast<int32_t>(size_);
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
  release(static_cast<Slot*>(static_cast<void*>(by_id_)), mask_ + 1);
  by_id_ = nullptr;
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
