// RecordWriter's hand-over of value chunks and its encoding threads, which format and
// compress chunks side by side and take turns to write them in order.
#include "record_writer.h"

#include <algorithm>

#include "record_format.h"
#include "thread_start.h"

namespace relabel {

namespace {

}  // namespace

// One encoding thread's buffers, allocated before any thread starts.
template <typename Value>
struct RecordWriter<Value>::Encoder {
  explicit Encoder(const CompressedFormat* encoding)
      : text(std::make_unique_for_overwrite<char[]>(kChunkValues / 2 * kMaxRecordText)) {
    if (encoding) {
      encoder = encoding->encoder();
      packed.reserve(kChunkValues / 2 * kMaxRecordText + (size_t{64} << 10));  // room for stored blocks
    }
  }
  std::unique_ptr<char[]> text;
  std::unique_ptr<UnitEncoder> encoder;
  std::vector<char> packed;
};

template <typename Value>
RecordWriter<Value>::RecordWriter(OutputFile& file, const CompressedFormat* encoding, size_t encoders)
    : file_(file), full_(2 * encoders), empty_(2 * encoders + 1) {
  for (size_t i = 0; i < 2 * encoders + 1; ++i)
    empty_.push(Chunk{std::make_unique_for_overwrite<Value[]>(kChunkValues), 0, 0});
  for (size_t i = 0; i < encoders; ++i) encoders_.push_back(std::make_unique<Encoder>(encoding));
  try {
    for (auto& encoder : encoders_)
      threads_.push_back(start_thread(file_.name(), [this, &encoder] { encode_chunks(*encoder); }));
  } catch (...) {
    stop();
    throw;
  }
  current_ = *empty_.pop();
  pos_ = current_.values.get();
  end_ = pos_ + kChunkValues;
}

template <typename Value>
RecordWriter<Value>::~RecordWriter() { stop(); }

template <typename Value>
void RecordWriter<Value>::stop() {
  full_.close();
  empty_.close();
  for (std::thread& thread : threads_)
    if (thread.joinable()) thread.join();
}

template <typename Value>
void RecordWriter<Value>::record_failure() {
  {
    std::lock_guard lock(turn_mutex_);
    if (!failure_) failure_ = std::current_exception();
    failed_.store(true, std::memory_order_release);
  }
  turn_changed_.notify_all();
  // Nothing may wait on the encoders any more.
  full_.close();
  empty_.close();
}

// Waits until every chunk before `number` is written, then writes this one.
template <typename Value>
void RecordWriter<Value>::write_in_turn(uint64_t number, const char* data, size_t size) {
  std::unique_lock lock(turn_mutex_);
  turn_changed_.wait(lock, [&] { return next_to_write_ == number || failed_.load(std::memory_order_relaxed); });
  if (failed_.load(std::memory_order_relaxed)) return;
  lock.unlock();
  file_.write(data, size);  // only the chunk whose turn it is writes
  lock.lock();
  ++next_to_write_;
  lock.unlock();
  turn_changed_.notify_all();
}

template <typename Value>
void RecordWriter<Value>::encode_chunks(Encoder& encoder) {
  try {
    while (std::optional<Chunk> chunk = full_.pop()) {
      char* const text = encoder.text.get();
      char* out = text;
      const Value* v = chunk->values.get();
      for (const Value* v_end = v + chunk->size; v < v_end; v += 2) out = format_record(out, v[0], v[1]);
      const uint64_t number = chunk->number;
      empty_.push(std::move(*chunk));
      if (encoder.encoder) {
        encoder.packed.clear();
        encoder.encoder->encode(text, static_cast<size_t>(out - text), encoder.packed);
        write_in_turn(number, encoder.packed.data(), encoder.packed.size());
      } else {
        write_in_turn(number, text, static_cast<size_t>(out - text));
      }
    }
  } catch (...) {
    record_failure();
  }
}

template <typename Value>
void RecordWriter<Value>::hand_over() {
  if (failed_.load(std::memory_order_acquire)) std::rethrow_exception(failure_);
  current_.size = static_cast<size_t>(pos_ - current_.values.get());
  current_.number = next_number_++;
  full_.push(std::move(current_));
  std::optional<Chunk> next = empty_.pop();
  if (!next) std::rethrow_exception(failure_);  // the encoders have ended by a failure
  current_ = std::move(*next);
  pos_ = current_.values.get();
  end_ = pos_ + kChunkValues;
}

template <typename Value>
void RecordWriter<Value>::finish() {
  // The last chunk; for a compressed output it is there even when empty, so that the
  // output holds at least one unit (an empty file is no valid compressed file).
  if (pos_ != current_.values.get() || next_number_ == 0) {
    current_.size = static_cast<size_t>(pos_ - current_.values.get());
    current_.number = next_number_++;
    full_.push(std::move(current_));
  }
  full_.close();
  for (std::thread& thread : threads_) thread.join();
  if (failure_) std::rethrow_exception(failure_);
}

template class RecordWriter<int64_t>;

}  // namespace relabel
