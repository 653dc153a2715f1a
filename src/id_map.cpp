// Growth and insertion of the id map. The table doubles when it is three quarters
// full: short probes, and at most about 21 bytes per id right after a doubling.
#include "id_map.h"

#include <cstdlib>
#include <new>
#include <random>

namespace relabel {

namespace {

constexpr size_t kInitialSlots = 1024;

}  // namespace

void IdMap::FreeSlots::operator()(Slot* p) const { std::free(p); }

IdMap::IdMap() {
  // calloc hands out zeroed pages lazily: a large table costs nothing until touched.
  slots_.reset(static_cast<Slot*>(std::calloc(kInitialSlots, sizeof(Slot))));
  if (!slots_) throw std::bad_alloc();
  mask_ = kInitialSlots - 1;
  grow_at_ = kInitialSlots / 4 * 3;
  seed_ = std::random_device{}();
}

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
  std::unique_ptr<Slot[], FreeSlots> old = std::move(slots_);
  slots_.reset(static_cast<Slot*>(std::calloc(capacity, sizeof(Slot))));
  if (!slots_) throw std::bad_alloc();
  mask_ = capacity - 1;
  grow_at_ = capacity / 4 * 3;
  for (size_t j = 0; j < old_capacity; ++j) {
    Slot s = old[j];
    if (s.dense_plus_one == 0) continue;
    size_t i = slot_of(s.key);
    while (slots_[i].dense_plus_one != 0) i = (i + 1) & mask_;
    slots_[i] = s;
  }
}

}  // namespace relabel
