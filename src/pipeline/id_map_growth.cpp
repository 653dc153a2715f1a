// The id map's new ids, its growth, and its moves between forms (array, hashed, wide).
// The slots double when three quarters full, where they lie: short probes, and at most
// about 21 bytes per id right after a doubling, and no more during it.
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
// The array spans at most this share of the memory the process may use: its pages cost
// nothing until taken, but its span is address space, which a limit (ulimit -v) counts.
constexpr uint64_t kArrayShareOfMemory = 4;

}  // namespace

void IdMap::release(Slot* slots, size_t count) { platform::release_zeroed(slots, count * sizeof(Slot)); }

IdMap::Slot* IdMap::allocate(size_t count) {
  // Zeroed slots are empty slots.
  void* p = platform::allocate_zeroed(count * sizeof(Slot));
  if (!p) throw std::bad_alloc();
  return static_cast<Slot*>(p);
}

IdMap::IdMap(size_t expected_ids, std::optional<uint64_t> usable_memory, size_t most_ids)
    : most_ids_(std::min(most_ids, kMostIds)) {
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
  const uint64_t memory = usable_memory.value_or(platform::usable_memory());
  reach_ids_ = memory == 0 ? kMostArrayIds
                           : std::clamp<uint64_t>(std::bit_floor(memory / kArrayShareOfMemory / sizeof(uint32_t)),
                                                  room_ids, kMostArrayIds);
  uint64_t ids = std::min(std::max(room_ids, std::bit_ceil(kArrayIdsPerExpectedId * expected_ids)), reach_ids_);
  void* array = nullptr;
  while (!(array = platform::allocate_zeroed(ids * sizeof(uint32_t))) && ids > room_ids) ids /= 2;
  if (!array) throw std::bad_alloc();
  by_id_ = static_cast<uint32_t*>(array);
  by_id_size_ = first_array_ids_ = ids;
}

IdMap::~IdMap() {
  if (by_id_) {
    platform::release_zeroed(by_id_, uint64_t{by_id_size_} * sizeof(uint32_t));
  } else {
    release(slots_, mask_ + 1);
  }
}

bool IdMap::array_fits(uint64_t pages, uint64_t ids, uint64_t span) {
  const uint64_t bytes = std::min(pages * kPageBytes, span * sizeof(uint32_t));
  return bytes <= std::max(kArrayFixedBytes, kArrayBytesPerId * ids);
}

// A graph's ids reach over their range long before they are all met: the budget is what
// the ids met so far pay for, never what the count line promises.
bool IdMap::array_can_take_page() const { return array_fits(touched_pages_ + 1, size_ + 1, by_id_size_); }

void IdMap::note_page_of(int64_t id) {
  if (!within_reach_) return;
  if (id < 0 || static_cast<uint64_t>(id) >= reach_ids_) {
    within_reach_ = false;
    return;
  }
  top_id_ = std::max(top_id_, static_cast<uint64_t>(id));
  const uint64_t page = static_cast<uint64_t>(id) / kIdsPerPage;
  const uint64_t bit = uint64_t{1} << (page % 64);
  std::atomic_ref<uint64_t> word(touched_[page / 64]);
  const uint64_t bits = word.load(std::memory_order_relaxed);
  if (bits & bit) return;
  // Before the id's entry is stored: a worker that sees the entry's page marked reads it.
  word.store(bits | bit, std::memory_order_relaxed);
  ++touched_pages_;
}

// The one rule on how many: a new id beyond the most the map may hold is not taken.
int32_t IdMap::take_new(int64_t id, std::vector<int64_t>& new_ids) {
  if (size_ >= most_ids_) return kFull;
  note_page_of(id);  // before the caller stores the entry
  table_.push_back(id);
  new_ids.push_back(id);
  return static_cast<int32_t>(size_++);
}

int32_t IdMap::insert_by_id(int32_t id, std::vector<int64_t>& new_ids) {
  const int32_t dense = take_new(id, new_ids);
  // Whole, as find_known may read it at the same time.
  if (dense >= 0)
    std::atomic_ref<uint32_t>(by_id_[static_cast<uint32_t>(id)]).store(static_cast<uint32_t>(dense) + 1,
                                                                        std::memory_order_relaxed);
  return dense;
}

void IdMap::hash_all() {
  std::unique_lock lock(moving_);
  // The array is given back before the slots are made, so the map never holds both:
  // what it held, the matching table holds too. (Should the slots be refused, the run
  // ends: nothing is left to release.)
  platform::release_zeroed(by_id_, uint64_t{by_id_size_} * sizeof(uint32_t));
  by_id_ = nullptr;
  slots_ = nullptr;
  index_again_at_ = 2 * size_;
  size_t capacity = mask_ + 1;
  while (size_ > capacity / 4 * 3) capacity *= 2;
  slots_ = allocate(capacity);
  mask_ = capacity - 1;
  grow_at_ = capacity / 4 * 3;
  for (size_t dense = 0; dense < size_; ++dense) {
    const int32_t id = table_.narrow_at(dense);
    place(narrow_hash(id), Slot{static_cast<uint32_t>(id), static_cast<uint32_t>(dense) + 1});
  }
}

void IdMap::index_by_id_when_dense() {
  if (by_id_ || !within_reach_ || wide() || size_ < index_again_at_) return;
  // A span for every id met, as large as the first one made when more.
  const uint64_t ids = std::min(reach_ids_, std::max(first_array_ids_, std::bit_ceil(top_id_ + 1)));
  if (!array_fits(touched_pages_, size_, ids)) return;
  index_again_at_ = 2 * size_;
  void* array = platform::allocate_zeroed(ids * sizeof(uint32_t));
  if (!array) return;  // the slots serve on
  std::unique_lock lock(moving_);
  // The slots are given back before the array's pages are written: what they held, the
  // matching table holds too.
  release(slots_, mask_ + 1);
  slots_ = nullptr;
  by_id_ = static_cast<uint32_t*>(array);
  by_id_size_ = ids;
  for (size_t dense = 0; dense < size_; ++dense)
    by_id_[static_cast<uint32_t>(table_.narrow_at(dense))] = static_cast<uint32_t>(dense) + 1;
}

int32_t IdMap::insert_at(size_t i, uint32_t key, int64_t id, std::vector<int64_t>& new_ids) {
  const int32_t dense = take_new(id, new_ids);
  if (dense < 0) return dense;
  // Whole, as find_known may read it at the same time.
  std::atomic_ref<Slot>(slots_[i]).store(Slot{key, static_cast<uint32_t>(dense) + 1}, std::memory_order_relaxed);
  if (size_ > grow_at_) grow();
  return dense;
}

uint64_t IdMap::hash_of(Slot s) const {
  // Once wide, the key is half the hash: the id is read from the matching table.
  return wide() ? wide_hash(table_.wide_at(s.dense_plus_one - 1)) : narrow_hash(static_cast<int32_t>(s.key));
}

// The slots doubled where they lie: the memory is extended (without a copy where the
// system can), so the map never holds the old slots beside new ones filled. An entry's
// home is then where it was, or half the slots further. Each entry is taken out and put
// back in order, from just after an empty slot. Put back, an entry lands in the upper
// half or no further than where it lay (a probe runs past the end of the slots only for
// the run that wraps from the end to the start, whose start is taken last); so no probe
// runs over a slot still to be emptied.
void IdMap::grow() {
  std::unique_lock lock(moving_);
  const size_t half = mask_ + 1, capacity = 2 * half;
  void* grown = platform::grow_zeroed(slots_, half * sizeof(Slot), capacity * sizeof(Slot));
  if (!grown) throw std::bad_alloc();  // the map stays as it was
  slots_ = static_cast<Slot*>(grown);
  mask_ = capacity - 1;
  grow_at_ = capacity / 4 * 3;
  size_t start = 0;
  while (slots_[start].dense_plus_one != 0) ++start;  // the lower half is at most 3/4 full
  for (size_t j = 1; j < half; ++j) {
    const size_t i = (start + j) & (half - 1);
    const Slot s = slots_[i];
    if (s.dense_plus_one == 0) continue;
    slots_[i] = Slot{};
    place(hash_of(s), s);
  }
}

void IdMap::widen() {
  if (by_id_) hash_all();
  within_reach_ = false;
  std::unique_lock lock(moving_);
  table_.widen();
  // Keys become hash halves: every entry is placed anew, in a table of the same size.
  const size_t capacity = mask_ + 1;
  Slot* old = slots_;
  slots_ = allocate(capacity);
  for (size_t j = 0; j < capacity; ++j) {
    Slot s = old[j];
    if (s.dense_plus_one == 0) continue;
    const uint64_t h = hash_of(s);
    s.key = static_cast<uint32_t>(h >> 32);
    place(h, s);
  }
  release(old, capacity);
}

}  // namespace relabel
