// Growth and insertion of the id map. The table doubles when it is three quarters
// full: short probes, and at most about 21 bytes per id right after a doubling.
#include "id_map.h"

#include <new>
#include <random>

#include "platform.h"

namespace relabel {

namespace {

constexpr size_t kInitialSlots = 1024;

}  // namespace

void IdMap::release(Slot* slots, size_t count) { platform::release_zeroed(slots, count * sizeof(Slot)); }

IdMap::Slot* IdMap::allocate(size_t count) {
  // Zeroed slots are empty slots.
  void* p = platform::allocate_zeroed(count * sizeof(Slot));
  if (!p) throw std::bad_alloc();
  return static_cast<Slot*>(p);
}

IdMap::IdMap() {
  slots_ = allocate(kInitialSlots);
  mask_ = kInitialSlots - 1;
  grow_at_ = kInitialSlots / 4 * 3;
  seed_ = std::random_device{}();
}

IdMap::~IdMap() { release(slots_, mask_ + 1); }

int32_t IdMap::find(int32_t id) const {
  for (size_t i = slot_of(id);; i = (i + 1) & mask_) {
    Slot s = slots_[i];
    if (s.dense_plus_one == 0) return -1;
    if (s.key == id) return static_cast<int32_t>(s.dense_plus_one - 1);
  }
}

int32_t IdMap::insert_at(size_t i, int32_t id) {
  int32_t dense = static_cast<int32_t>(size_);
  slots_[i] = Slot{id, static_cast<uint32_t>(size_) + 1};
  if (++size_ > grow_at_) grow();
  return dense;
}

void IdMap::grow() {
  size_t old_capacity = mask_ + 1;
  size_t capacity = old_capacity * 2;
  Slot* old = slots_;
  slots_ = allocate(capacity);  // on failure the map stays as it was
  mask_ = capacity - 1;
  grow_at_ = capacity / 4 * 3;
  for (size_t j = 0; j < old_capacity; ++j) {
    Slot s = old[j];
    if (s.dense_plus_one == 0) continue;
    size_t i = slot_of(s.key);
    while (slots_[i].dense_plus_one != 0) i = (i + 1) & mask_;
    slots_[i] = s;
  }
  release(old, old_capacity);
}

}  // namespace relabel
