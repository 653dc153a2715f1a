// A chunk's storage, made once per pipeline slot and reused for every chunk it holds,
// and the debug builds' check of which task writes what.
#include "pipeline/chunk.h"

#include <cassert>
#include <string>
#include <type_traits>
#include <vector>

#include "text/token_grammar.h"

namespace relabel {

// Both arrays are sized for the most tokens a full text can hold. Eight bytes per token fit either
// id width, so the scan can widen ids in place. Nothing is zeroed: only the first id_count ids and
// the dense entries already filled hold values.
Chunk::Chunk(size_t text_capacity)
    : text(text_capacity),
      id_storage(std::make_unique_for_overwrite<unsigned char[]>(token_grammar::most_tokens(text_capacity) *
                                                                  sizeof(int64_t))),
      dense(std::make_unique_for_overwrite<int32_t[]>(token_grammar::most_tokens(text_capacity))) {}

#if RELABEL_DEBUG

namespace {

// FNV-1a, over fields' bytes one after another.
class Digest {
 public:
  Digest& bytes(const void* data, size_t size) {
    const auto* p = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < size; ++i) value_ = (value_ ^ p[i]) * 0x100000001b3ull;
    return *this;
  }
  template <typename T>
  Digest& of(const T& field) {
    // Raw bytes are hashed, so a type with padding could digest differently for equal values.
    static_assert(std::is_trivially_copyable_v<T>);
    return bytes(&field, sizeof field);
  }
  // The size goes in first, so "12" then "3" differs from "1" then "23" in neighbouring fields.
  Digest& of(const std::string& field) { return of(field.size()).bytes(field.data(), field.size()); }
  template <typename T>
  Digest& of(const std::vector<T>& field) {
    return of(field.size()).bytes(field.data(), field.size() * sizeof(T));
  }
  uint64_t value() const { return value_; }

 private:
  uint64_t value_ = 0xcbf29ce484222325ull;
};

}  // namespace

uint64_t Chunk::digest(ChunkTask task) const {
  Digest d;
  switch (task) {
    case ChunkTask::cut:
      d.of(number).of(text_size).of(input_end).of(long_token_head).of(long_token_digits).of(long_token_zeros);
      // Stops at text_size because the scan later writes its end mark and padding just past it.
      d.bytes(text.data(), text_size);
      break;
    case ChunkTask::scan:
      d.of(wide).of(id_count).of(lines).of(line_tally.head).of(line_tally.tail).of(line_tally.odd_line);
      d.of(line_tally.odd_first).of(line_tally.odd_ids).of(error).of(error_line).of(bad_token).of(bad_token_zeros);
      // Three ids take 24 bytes when wide, else 12. `dense` is left out, though looked-up ids are
      // already there: assign still fills the rest.
      d.of(looked_up).of(unknown).bytes(id_storage.get(), id_count * (wide ? sizeof(int64_t) : sizeof(int32_t)));
      break;
    case ChunkTask::assign:
      // has_value() keeps an absent source distinct from dense id 0.
      d.of(used).of(leading_source.has_value()).of(leading_source.value_or(0)).of(first_new_dense).of(new_ids);
      d.bytes(dense.get(), used * sizeof(int32_t));
      break;
  }
  return d.value();
}

void Chunk::hand_on(ChunkTask done) {
  const int task = static_cast<int>(done);
  if (done == ChunkTask::cut) sealed_ = 0;  // a new chunk in this storage
  assert(sealed_ == task && "a chunk is handed on by its tasks in order");
  // Runs before sealed_ grows: handing on scan rechecks cut's seal alone.
  check_seals();
  seals_[task] = digest(done);
  sealed_ = task + 1;
}

void Chunk::check_seals() const {
  for (int task = 0; task < sealed_; ++task)
    assert(seals_[task] == digest(static_cast<ChunkTask>(task)) && "a task wrote a field of an earlier task's");
}

#endif

}  // namespace relabel
