// Buffer handling of RecordWriter.
#include "record_writer.h"

#include <string>

namespace relabel {

RecordWriter::RecordWriter(OutputFile& file, size_t buffer_size)
    : file_(file), buffer_(std::make_unique_for_overwrite<char[]>(buffer_size)) {
  pos_ = buffer_.get();
  end_ = pos_ + buffer_size;
}

void RecordWriter::flush() {
  file_.write(buffer_.get(), static_cast<size_t>(pos_ - buffer_.get()));
  pos_ = buffer_.get();
}

std::string record_line(int64_t a, int64_t b) {
  return std::to_string(a) + '\t' + std::to_string(b) + '\n';
}

}  // namespace relabel
