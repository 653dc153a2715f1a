// RecordWriter's hand-over of value chunks and its formatting-and-writing thread.
#include "record_writer.h"

#include <algorithm>

#include "decimal_format.h"
#include "platform.h"
#include "thread_start.h"

namespace relabel {

namespace {

constexpr size_t kTextBlock = size_t{1} << 20;
// Room one record may need: two numbers, whose formatting stores whole words, a tab
// and a line end.
constexpr size_t kMaxRecord = 2 * kDecimalWriteSpan + 1 + platform::kLineEnd.size();

}  // namespace

template <typename Value>
RecordWriter<Value>::RecordWriter(OutputFile& file)
    : file_(file), text_(std::make_unique_for_overwrite<char[]>(kTextBlock + kMaxRecord)) {
  // Everything the thread needs is allocated here, before it starts.
  for (size_t i = 0; i < kChunks; ++i)
    empty_.push(Chunk{std::make_unique_for_overwrite<Value[]>(kChunkValues), 0});
  current_ = *empty_.pop();
  thread_ = start_thread(file_.name(), [this] {
    try {
      write_chunks();
    } catch (...) {
      failure_ = std::current_exception();
      failed_.store(true, std::memory_order_release);
    }
    // After a failure, nothing may wait on this thread any more.
    full_.close();
    empty_.close();
  });
  pos_ = current_.values.get();
  end_ = pos_ + kChunkValues;
}

template <typename Value>
RecordWriter<Value>::~RecordWriter() { stop(); }

template <typename Value>
void RecordWriter<Value>::stop() {
  if (!thread_.joinable()) return;
  full_.close();
  empty_.close();
  thread_.join();
}

template <typename Value>
void RecordWriter<Value>::write_chunks() {
  char* const text = text_.get();
  char* out = text;
  char* const limit = text + kTextBlock;
  bool have_first = false;  // a record's first value arrived at the end of a chunk
  Value first = 0;
  auto write_text = [&] {
    if (!failed_.load(std::memory_order_relaxed)) {
      try {
        file_.write(text, static_cast<size_t>(out - text));
      } catch (...) {
        failure_ = std::current_exception();
        failed_.store(true, std::memory_order_release);
      }
    }
    out = text;
  };
  auto put = [&](Value a, Value b) {
    out = write_decimal(out, a);
    *out++ = '\t';
    out = write_decimal(out, b);
    out = std::copy(platform::kLineEnd.begin(), platform::kLineEnd.end(), out);
    if (out >= limit) write_text();
  };
  while (std::optional<Chunk> chunk = full_.pop()) {
    const Value* v = chunk->values.get();
    const Value* v_end = v + chunk->size;
    if (have_first && v < v_end) {
      put(first, *v++);
      have_first = false;
    }
    for (; v_end - v >= 2; v += 2) put(v[0], v[1]);
    if (v < v_end) {
      first = *v;
      have_first = true;
    }
    empty_.push(std::move(*chunk));
  }
  if (out > text) write_text();
}

template <typename Value>
void RecordWriter<Value>::hand_over() {
  if (failed_.load(std::memory_order_acquire)) std::rethrow_exception(failure_);
  current_.size = static_cast<size_t>(pos_ - current_.values.get());
  full_.push(std::move(current_));
  std::optional<Chunk> next = empty_.pop();
  if (!next) std::rethrow_exception(failure_);  // the thread has ended by a failure
  current_ = std::move(*next);
  pos_ = current_.values.get();
  end_ = pos_ + kChunkValues;
}

template <typename Value>
void RecordWriter<Value>::finish() {
  current_.size = static_cast<size_t>(pos_ - current_.values.get());
  full_.push(std::move(current_));
  full_.close();
  thread_.join();
  if (failure_) std::rethrow_exception(failure_);
}

template class RecordWriter<int32_t>;
template class RecordWriter<int64_t>;

std::string record_line(int64_t a, int64_t b) {
  return std::to_string(a) + '\t' + std::to_string(b) + std::string(platform::kLineEnd);
}

}  // namespace relabel
