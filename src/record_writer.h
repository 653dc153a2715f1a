// Record lines, "a<TAB>b" and the host's line end, for both output files. The caller
// hands over the values as a flat sequence (a, b, a, b, ...); a thread of its own
// formats them and writes the text in large blocks that end on line boundaries, so id
// assignment, formatting and the write system calls overlap. Used by the run and the
// edge writer.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <thread>

#include "bounded_queue.h"
#include "output_file.h"

namespace relabel {

// `Value` is int32_t for the edge list (dense ids) and int64_t for the matching table
// (input ids may need 64 bits).
template <typename Value>
class RecordWriter {
 public:
  explicit RecordWriter(OutputFile& file);
  ~RecordWriter();
  RecordWriter(const RecordWriter&) = delete;
  RecordWriter& operator=(const RecordWriter&) = delete;

  // Room for the next values: write up to room() of them at space(), then advance().
  Value* space() {
    if (pos_ == end_) hand_over();
    return pos_;
  }
  size_t room() const { return static_cast<size_t>(end_ - pos_); }
  void advance(size_t count) { pos_ += count; }

  void write(Value a, Value b) {
    *space() = a;
    advance(1);
    *space() = b;
    advance(1);
  }

  // Writes out everything and waits for it; throws the first write failure.
  void finish();

 private:
  struct Chunk {
    std::unique_ptr<Value[]> values;
    size_t size = 0;
  };
  static constexpr size_t kChunkValues = size_t{1} << 16;
  static constexpr size_t kChunks = 4;

  void hand_over();
  void write_chunks();
  void stop();

  OutputFile& file_;
  std::unique_ptr<char[]> text_;  // the formatted text, written in blocks
  BoundedQueue<Chunk> full_{kChunks};
  BoundedQueue<Chunk> empty_{kChunks};
  std::atomic<bool> failed_{false};
  std::exception_ptr failure_;
  std::thread thread_;
  Chunk current_;
  Value* pos_ = nullptr;
  Value* end_ = nullptr;
};

extern template class RecordWriter<int32_t>;
extern template class RecordWriter<int64_t>;

// The record line "a<TAB>b" with its line end as a string, for standard output.
std::string record_line(int64_t a, int64_t b);

}  // namespace relabel
