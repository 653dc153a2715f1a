// Units decoded ahead: each whole unit after the one being read is copied, with its exact
// bytes, into a task that a thread decodes with a decoder of its own, to its end or its
// fault, as the unit's decoder would in turn (the libraries find the same faults however
// their input is cut). When the reader comes to a unit, the first task is taken only if
// it was made from the very bytes the unit starts with; else, and for a unit too large
// for a task's room, the unit is decoded in turn.
#include "codecs/units_ahead.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "codecs/decoder_threads.h"
#include "platform/platform.h"

namespace relabel {

namespace {

// The most text a task holds (pages are taken only as they are written); a unit with more
// is decoded in turn.
constexpr size_t kMostText = size_t{12} << 20;

// Memory of its own, given back to the system when freed (the allocator would keep the
// tasks' pages, touched by every thread, long after).
struct Pages {
  explicit Pages(size_t count) : bytes(static_cast<unsigned char*>(platform::allocate_zeroed(count))), size(count) {
    if (!bytes) throw std::bad_alloc();
  }
  ~Pages() { platform::release_zeroed(bytes, size); }
  Pages(const Pages&) = delete;
  Pages& operator=(const Pages&) = delete;
  unsigned char* const bytes;
  const size_t size;
};

struct Task {
  Task(const unsigned char* unit, size_t size) : packed(size), text(kMostText) { std::memcpy(packed.bytes, unit, size); }
  Pages packed;  // the unit's bytes, exactly
  Pages text;    // its pages are taken only as they are written
  size_t text_size = 0;
  CodecFault fault = CodecFault::none;
  bool usable = false;  // its end (at its last byte) or its fault was found within its room
  // Under the decoder's mutex.
  bool taken = false;
  bool done = false;
};

void decode_whole(UnitDecoder& decoder, Task& task) {
  decoder.start_unit();
  size_t used = 0;
  for (;;) {
    const DecodeStep step = decoder.decode(task.packed.bytes + used, task.packed.size - used,
                                           reinterpret_cast<char*>(task.text.bytes) + task.text_size,
                                           kMostText - task.text_size);
    used += step.used;
    task.text_size += step.produced;
    if (step.fault != CodecFault::none) {
      task.fault = step.fault;
      task.usable = true;
      return;
    }
    if (step.unit_end) {
      task.usable = used == task.packed.size;
      return;
    }
    // Out of room, or asking for bytes past the unit's size: decoded in turn.
    if (task.text_size == kMostText || (step.used == 0 && step.produced == 0)) return;
  }
}

class AheadDecoder final : public UnitDecoder {
 public:
  AheadDecoder(const CompressedFormat& format, unsigned threads, uint64_t budget)
      : format_(format), in_turn_(format.decoder(1)), own_(format.decoder(1)), budget_(budget) {
    for (unsigned i = 0; i < threads; ++i) {
      try {
        threads_.emplace_back([this] { work(); });
      } catch (const std::system_error&) {
        break;  // a process limit: the threads started are enough
      }
    }
  }
  ~AheadDecoder() override {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    work_.notify_all();
    for (std::thread& thread : threads_) thread.join();
  }
  AheadDecoder(const AheadDecoder&) = delete;
  AheadDecoder& operator=(const AheadDecoder&) = delete;

  bool has_threads() const { return !threads_.empty(); }

  void start_unit() override {
    in_turn_->start_unit();
    if (serving_) held_ -= reserved(*serving_);
    serving_.reset();
    served_ = 0;
    starting_ = true;
    size_ = 0;
    used_ = 0;
  }

  DecodeStep decode(const unsigned char* in, size_t in_size, char* out, size_t out_size) override {
    size_t taken_bytes = 0;
    if (starting_) {
      starting_ = false;
      size_ = format_.unit_size(in, in_size);
      serving_ = size_ != 0 ? take_first(in, size_) : nullptr;
      if (size_ == 0) drop_all();
      if (serving_) taken_bytes = size_;
    }
    // The units after this one, as far as the bytes at hand hold them whole.
    if (size_ != 0 && in_size > size_ - used_) queue_after(in + (size_ - used_), in_size - (size_ - used_));
    DecodeStep step;
    if (serving_) {
      step = serve(out, out_size);
      step.used = taken_bytes;
    } else {
      step = in_turn_->decode(in, in_size, out, out_size);
    }
    used_ += step.used;
    return step;
  }

  bool needs_input() const override { return serving_ ? false : in_turn_->needs_input(); }

  DecodeStep drain(char* out, size_t out_size) override {
    return serving_ ? serve(out, out_size) : in_turn_->drain(out, out_size);
  }

 private:
  static uint64_t reserved(const Task& task) { return task.packed.size + kMostText; }

  // The first task, if it was made from the `size` bytes at `in`, once decoded (here, if
  // no thread has begun it); null when there is none to take or it must be decoded in turn.
  std::shared_ptr<Task> take_first(const unsigned char* in, size_t size) {
    std::shared_ptr<Task> task;
    {
      std::lock_guard lock(mutex_);
      if (!ahead_.empty()) task = ahead_.front();
    }
    if (!task) return nullptr;
    // Only this thread queues and takes: the first task stays first meanwhile.
    if (task->packed.size != size || std::memcmp(task->packed.bytes, in, size) != 0) {
      drop_all();
      return nullptr;
    }
    std::unique_lock lock(mutex_);
    ahead_.pop_front();
    covered_ -= size;
    if (!task->taken) {
      task->taken = true;
      lock.unlock();
      decode_whole(*own_, *task);
      lock.lock();
      task->done = true;
    }
    done_.wait(lock, [&] { return task->done; });
    if (task->usable) return task;
    held_ -= reserved(*task);
    return nullptr;
  }

  // Tasks for the whole units in `bytes`, which follow the unit being read, past those
  // made already.
  void queue_after(const unsigned char* bytes, size_t size) {
    std::vector<std::shared_ptr<Task>> tasks;
    size_t at = covered_;
    while (at < size && format_.starts_unit(bytes + at, size - at) == UnitStart::yes) {
      const size_t unit = format_.unit_size(bytes + at, size - at);
      if (unit == 0 || held_ + unit + kMostText > budget_) break;
      std::shared_ptr<Task> task;
      try {
        task = std::make_shared<Task>(bytes + at, unit);
      } catch (const std::bad_alloc&) {
        break;  // memory is short: the rest in turn
      }
      held_ += reserved(*task);
      tasks.push_back(std::move(task));
      at += unit;
    }
    if (tasks.empty()) return;
    covered_ = at;
    {
      std::lock_guard lock(mutex_);
      for (auto& task : tasks) ahead_.push_back(std::move(task));
    }
    work_.notify_all();
  }

  void drop_all() {
    std::lock_guard lock(mutex_);
    for (const auto& task : ahead_) held_ -= reserved(*task);
    ahead_.clear();  // a thread still decoding one finishes it for nothing
    covered_ = 0;
  }

  DecodeStep serve(char* out, size_t out_size) {
    DecodeStep step;
    step.produced = std::min(out_size, serving_->text_size - served_);
    std::memcpy(out, serving_->text.bytes + served_, step.produced);
    served_ += step.produced;
    if (served_ == serving_->text_size) {
      step.fault = serving_->fault;
      step.unit_end = serving_->fault == CodecFault::none;
    }
    return step;
  }

  void work() {
    std::unique_ptr<UnitDecoder> decoder;
    try {
      decoder = format_.decoder(1);
    } catch (const std::bad_alloc&) {
      return;  // the reader decodes what this thread would have
    }
    std::unique_lock lock(mutex_);
    for (;;) {
      std::shared_ptr<Task> task;
      work_.wait(lock, [&] {
        auto untaken = std::find_if(ahead_.begin(), ahead_.end(), [](const auto& t) { return !t->taken; });
        if (untaken != ahead_.end()) task = *untaken;
        return stopping_ || task;
      });
      if (stopping_) return;
      task->taken = true;
      lock.unlock();
      try {
        decode_whole(*decoder, *task);
      } catch (...) {
        task->usable = false;  // decoded in turn, where what went wrong is told
      }
      lock.lock();
      task->done = true;
      done_.notify_all();
    }
  }

  const CompressedFormat& format_;
  std::unique_ptr<UnitDecoder> in_turn_;  // the unit being read, when it is not taken from a task
  std::unique_ptr<UnitDecoder> own_;      // a first task no thread has begun, on the reader's
  const uint64_t budget_;                 // bytes the tasks may hold together
  // The reader's own.
  std::shared_ptr<Task> serving_;
  size_t served_ = 0;
  bool starting_ = false;
  size_t size_ = 0;     // the unit's compressed size, 0 while unknown
  size_t used_ = 0;     // its bytes used so far
  size_t covered_ = 0;  // bytes after it that tasks were made of
  uint64_t held_ = 0;   // reserved by the tasks and the one served
  // Shared with the threads.
  std::mutex mutex_;
  std::condition_variable work_, done_;
  std::deque<std::shared_ptr<Task>> ahead_;  // in file order
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace

std::unique_ptr<UnitDecoder> decoder_with_units_ahead(const CompressedFormat& format, unsigned threads) {
  // On one or two processors decoding in turn does not hold the run up: the other worker
  // has the chunks' work to do meanwhile.
  if (!format.unit_size || threads < 3) return nullptr;
  const uint64_t usable = platform::usable_memory();
  // The input's room for several units comes out of what units side by side may take.
  const uint64_t budget = side_by_side_memory(usable);
  if (budget < kPackedBytesAhead + 2 * kMostText) return nullptr;
  // No more threads than tasks the budget holds at once.
  threads = std::min<unsigned>(threads_that_fit(threads, usable),
                               static_cast<unsigned>((budget - kPackedBytesAhead) / kMostText));
  if (threads == 0) return nullptr;
  auto decoder = std::make_unique<AheadDecoder>(format, threads, budget - kPackedBytesAhead);
  if (!decoder->has_threads()) return nullptr;
  return decoder;
}

}  // namespace relabel
