// Record lines, "a<TAB>b<LF>", gathered in large chunks that end on line boundaries and
// written to the output file by a thread of their own, so formatting and the write
// system calls overlap. Used by the run for both output files.
#pragma once

#include <atomic>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <thread>

#include "bounded_queue.h"
#include "output_file.h"

namespace relabel {

class RecordWriter {
 public:
  explicit RecordWriter(OutputFile& file, size_t chunk_size = size_t{1} << 20);
  ~RecordWriter();
  RecordWriter(const RecordWriter&) = delete;
  RecordWriter& operator=(const RecordWriter&) = delete;

  void write(int64_t a, int64_t b) {
    if (static_cast<size_t>(end_ - pos_) < kMaxRecord) hand_over();
    pos_ = std::to_chars(pos_, end_, a).ptr;
    *pos_++ = '\t';
    pos_ = std::to_chars(pos_, end_, b).ptr;
    *pos_++ = '\n';
  }

  // Writes out everything and waits for it; throws the first write failure.
  void finish();

 private:
  struct Chunk {
    std::unique_ptr<char[]> data;
    size_t size = 0;
  };
  static constexpr size_t kMaxRecord = 2 * 20 + 2;
  static constexpr size_t kChunks = 3;

  void hand_over();
  void write_chunks();
  void stop();

  OutputFile& file_;
  size_t chunk_size_;
  BoundedQueue<Chunk> full_{kChunks};
  BoundedQueue<Chunk> empty_{kChunks};
  std::atomic<bool> failed_{false};
  std::exception_ptr failure_;
  std::thread thread_;
  Chunk current_;
  char* pos_ = nullptr;
  char* end_ = nullptr;
};

// The record line "a<TAB>b<LF>" as a string, for standard output.
std::string record_line(int64_t a, int64_t b);

}  // namespace relabel
