// Growth and insertion of the id map. The table doubles when it is three quarters
// full: short probes, and at most about 21 bytes per id right after a doubling.
#include "id_map.h"

#include <cstdlib>
#include <new>
#include <random>
#include <sys/mman.h>

namespace relabel {

namespace {

constexpr size_t kInitialSlots = 1024;

}  // namespace

// Tables from this size on get pages of their own, as huge pages where the system
// allows: the map is read at random, and 4 KiB pages would make most reads a TLB miss.
constexpr size_t kMappedBytes = size_t{2} << 20;

void IdMap::release(Slot* slots, size_t count) {
  if (count * sizeof(Slot) >= kMappedBytes) {
    ::munmap(slots, count * sizeof(Slot));
  } else {
    std::free(slots);
  }
}

IdMap::Slot* IdMap::allocate(size_t count) {
  size_t bytes = count * sizeof(Slot);
  void* p;
  if (bytes >= kMappedBytes) {
    // Fresh anonymous pages read as zero: an empty table costs nothing until touched.
    p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    ::madvise(p, bytes, MADV_HUGEPAGE);
  } else {
    p = std::calloc(count, sizeof(Slot));
    if (!p) throw std::bad_alloc();
  }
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
