// Record lines written from a flat sequence of values (a, b, a, b, ...) handed over in
// chunks of whole records: encoding threads format each chunk (and encode it as one
// unit, for a compressed output) and write the chunks in order, so producing the values, formatting,
// compression and the write system calls overlap. Used by the run for the matching
// table's rows that no pair reached, which may be millions.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bounded_queue.h"
#include "compressed_format.h"
#include "output_file.h"
#include "record_format.h"

namespace relabel {

// `Value`: int64_t for the matching table, whose input ids may need 64 bits.
template <typename Value>
class RecordWriter {
 public:
  // `encoders` threads format (and compress) chunks side by side.
  // `encoding`: null for plain text.
  RecordWriter(OutputFile& file, const CompressedFormat* encoding, size_t encoders);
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
    uint64_t number = 0;  // place in the output
  };
  struct Encoder;
  // Even, so that a full chunk holds whole records.
  static constexpr size_t kChunkValues = size_t{1} << 16;
  static_assert(kChunkValues % 2 == 0);

  void hand_over();
  void encode_chunks(Encoder& encoder);
  void write_in_turn(uint64_t number, const char* data, size_t size);
  void record_failure();
  void stop();

  OutputFile& file_;
  BoundedQueue<Chunk> full_;
  BoundedQueue<Chunk> empty_;
  std::vector<std::unique_ptr<Encoder>> encoders_;
  std::mutex turn_mutex_;
  std::condition_variable turn_changed_;
  uint64_t next_to_write_ = 0;  // guarded by turn_mutex_
  std::atomic<bool> failed_{false};
  std::exception_ptr failure_;  // the first failure, set under turn_mutex_
  std::vector<std::thread> threads_;
  Chunk current_;
  uint64_t next_number_ = 0;
  Value* pos_ = nullptr;
  Value* end_ = nullptr;
};

extern template class RecordWriter<int64_t>;

}  // namespace relabel
