// The id map: input id -> dense id, handing out 0, 1, 2, ... to ids in the order they
// are first looked up. Used by the edge writer once per token, so it is an
// open-addressing table of 8-byte slots, never iterated, probed linearly.
#pragma once

#include <cstddef>
#include <cstdint>

namespace relabel {

class IdMap {
 public:
  IdMap();
  ~IdMap();
  IdMap(const IdMap&) = delete;
  IdMap& operator=(const IdMap&) = delete;

  // Dense id of `id`, or -1 when the id has not been met.
  int32_t find(int32_t id) const;

  // Dense id of `id`; a new id gets the next dense id.
  int32_t assign(int32_t id) {
    size_t i = slot_of(id);
    for (;;) {
      Slot s = slots_[i];
      if (s.dense_plus_one == 0) return insert_at(i, id);
      if (s.key == id) return static_cast<int32_t>(s.dense_plus_one - 1);
      i = (i + 1) & mask_;
    }
  }

  // Hint that `id` is looked up soon: brings its first slot into the cache.
  void prefetch(int32_t id) const { __builtin_prefetch(&slots_[slot_of(id)]); }

  size_t size() const { return size_; }
  size_t capacity() const { return mask_ + 1; }

 private:
  struct Slot {
    int32_t key;
    uint32_t dense_plus_one;  // 0 marks an empty slot
  };
  static Slot* allocate(size_t count);
  static void release(Slot* slots, size_t count);

  size_t slot_of(int32_t id) const {
    // A seeded mix keeps probes short whatever ids a file holds.
    uint32_t h = static_cast<uint32_t>(id) ^ seed_;
    h ^= h >> 16;
    h *= 0x85ebca6bu;
    h ^= h >> 13;
    h *= 0xc2b2ae35u;
    h ^= h >> 16;
    return h & mask_;
  }
  int32_t insert_at(size_t i, int32_t id);
  void grow();

  Slot* slots_ = nullptr;
  size_t mask_ = 0;
  size_t size_ = 0;
  size_t grow_at_ = 0;
  uint32_t seed_ = 0;
};

}  // namespace relabel
