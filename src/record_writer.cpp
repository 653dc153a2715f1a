// The chunk hand-over between RecordWriter's caller and its writing thread.
#include "record_writer.h"

namespace relabel {

RecordWriter::RecordWriter(OutputFile& file, size_t chunk_size) : file_(file), chunk_size_(chunk_size) {
  for (size_t i = 0; i < kChunks; ++i) empty_.push(Chunk{std::make_unique_for_overwrite<char[]>(chunk_size), 0});
  thread_ = std::thread([this] { write_chunks(); });
  current_ = *empty_.pop();
  pos_ = current_.data.get();
  end_ = pos_ + chunk_size_;
}

RecordWriter::~RecordWriter() { stop(); }

void RecordWriter::stop() {
  if (!thread_.joinable()) return;
  full_.close();
  empty_.close();
  thread_.join();
}

void RecordWriter::write_chunks() {
  while (std::optional<Chunk> chunk = full_.pop()) {
    if (!failed_.load(std::memory_order_relaxed)) {
      try {
        file_.write(chunk->data.get(), chunk->size);
      } catch (...) {
        failure_ = std::current_exception();
        failed_.store(true, std::memory_order_release);
      }
    }
    empty_.push(std::move(*chunk));
  }
}

void RecordWriter::hand_over() {
  if (failed_.load(std::memory_order_acquire)) std::rethrow_exception(failure_);
  current_.size = static_cast<size_t>(pos_ - current_.data.get());
  full_.push(std::move(current_));
  current_ = *empty_.pop();
  pos_ = current_.data.get();
  end_ = pos_ + chunk_size_;
}

void RecordWriter::finish() {
  current_.size = static_cast<size_t>(pos_ - current_.data.get());
  full_.push(std::move(current_));
  full_.close();
  thread_.join();
  if (failure_) std::rethrow_exception(failure_);
}

std::string record_line(int64_t a, int64_t b) {
  return std::to_string(a) + '\t' + std::to_string(b) + '\n';
}

}  // namespace relabel
