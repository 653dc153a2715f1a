// Record lines, "a<TAB>b<LF>", gathered in a large buffer and handed to the output
// file in blocks that end on line boundaries. Used by the run for both output files.
#pragma once

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "output_file.h"

namespace relabel {

class RecordWriter {
 public:
  explicit RecordWriter(OutputFile& file, size_t buffer_size = size_t{1} << 20);

  void write(int64_t a, int64_t b) {
    if (static_cast<size_t>(end_ - pos_) < kMaxRecord) flush();
    pos_ = std::to_chars(pos_, end_, a).ptr;
    *pos_++ = '\t';
    pos_ = std::to_chars(pos_, end_, b).ptr;
    *pos_++ = '\n';
  }

  void flush();

 private:
  static constexpr size_t kMaxRecord = 2 * 20 + 2;

  OutputFile& file_;
  std::unique_ptr<char[]> buffer_;
  char* pos_;
  char* end_;
};

// The record line "a<TAB>b<LF>" as a string, for standard output.
std::string record_line(int64_t a, int64_t b);

}  // namespace relabel
