// Units decoded ahead: each whole unit after the one being read is copied, with its exact
// bytes, into a task (small ones several to a task) that a thread decodes with a decoder
// of its own, unit by unit, to its end. When the reader comes to a unit, the first task
// is taken only if it was made from the very bytes the unit starts with and ended sound
// at its last byte; else (a unit at fault, too large for a task's room, or not whole in
// time) the unit is decoded in turn, so that a fault is found where it always is: how
// much text comes before a fault may depend on the room a library decodes into.
#include "codecs/units_ahead.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "codecs/decoder_threads.h"
#include "platform/platform.h"

namespace relabel {

namespace {

// The most text a task holds; a unit with more is decoded in turn.
constexpr size_t kMostText = size_t{12} << 20;
// A task's first room for text, as a multiple of its compressed bytes (edge lists and
// tables compress 3 to 4 times); it grows as needed, within the budget.
constexpr size_t kTextPerPackedByte = 4;
// Units are batched into a task up to this many compressed bytes.
constexpr size_t kBatchBytes = size_t{1} << 20;

// A task's memory, through the platform's zeroed allocation: large buffers are pages of
// their own, taken only as they are written and given back to the system when freed.
class Buffer {
 public:
  explicit Buffer(size_t size) : size_(size), bytes_(static_cast<unsigned char*>(platform::allocate_zeroed(size))) {
    if (!bytes_) throw std::bad_alloc();
  }
  ~Buffer() { platform::release_zeroed(bytes_, size_); }
  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;
  void swap(Buffer& other) noexcept {
    std::swap(size_, other.size_);
    std::swap(bytes_, other.bytes_);
  }
  unsigned char* bytes() const { return bytes_; }
  size_t size() const { return size_; }

 private:
  size_t size_;
  unsigned char* bytes_;
};

// Whole units to decode ahead, one after another (small ones batched, so that each
// costs its threads little). What it holds counts against the decoder's budget from its
// making to its end, whichever thread lets it go last.
struct Task {
  Task(const unsigned char* units, std::vector<size_t> ends, std::atomic<uint64_t>& budget_held)
      : packed(ends.back()),
        unit_ends(std::move(ends)),
        text(std::min(kMostText, packed.size() * kTextPerPackedByte + (size_t{64} << 10))),
        held(budget_held) {
    std::memcpy(packed.bytes(), units, packed.size());
    held += packed.size() + text.size();
  }
  ~Task() { held -= packed.size() + text.size(); }
  Task(const Task&) = delete;
  Task& operator=(const Task&) = delete;

  // More room for text: twice as much, within kMostText and `budget`; false when none.
  bool grow(uint64_t budget) {
    const size_t size = std::min(kMostText, 2 * text.size());
    const size_t more = size - text.size();
    if (more == 0 || held.fetch_add(more) + more > budget) {
      held -= more;
      return false;
    }
    try {
      Buffer larger(size);
      std::memcpy(larger.bytes(), text.bytes(), text_size);
      text.swap(larger);
    } catch (const std::bad_alloc&) {
      held -= more;
      return false;
    }
    return true;
  }

  Buffer packed;                 // the units' bytes, exactly
  std::vector<size_t> unit_ends;  // where each unit's bytes end in them
  Buffer text;
  size_t text_size = 0;
  // Where the text of each unit that ended sound at its last byte, within the room, ends;
  // the units after the first that did not are decoded in turn.
  std::vector<size_t> text_ends;
  std::atomic<uint64_t>& held;
  // Under the decoder's mutex.
  bool taken = false;
  bool done = false;
};

// Decodes the unit of `task` ending at `end`, from `used` on; whether it ended sound there.
bool decode_unit(UnitDecoder& decoder, Task& task, size_t& used, size_t end, uint64_t budget) {
  decoder.start_unit();
  for (;;) {
    if (task.text_size == task.text.size() && !task.grow(budget)) return false;  // too large
    const DecodeStep step = decoder.decode(task.packed.bytes() + used, end - used,
                                           reinterpret_cast<char*>(task.text.bytes()) + task.text_size,
                                           task.text.size() - task.text_size);
    used += step.used;
    task.text_size += step.produced;
    if (step.fault != CodecFault::none) return false;
    if (step.unit_end) return used == end;
    // Asking for bytes past the unit's size.
    if (step.used == 0 && step.produced == 0 && task.text_size < task.text.size()) return false;
  }
}

void decode_units(UnitDecoder& decoder, Task& task, uint64_t budget) {
  size_t used = 0;
  for (const size_t end : task.unit_ends) {
    if (!decode_unit(decoder, task, used, end, budget)) return;
    task.text_ends.push_back(task.text_size);
  }
}

class AheadDecoder final : public UnitDecoder {
 public:
  AheadDecoder(const CompressedFormat& format, unsigned threads, uint64_t budget)
      : format_(format),
        in_turn_(format.decoder(1)),
        own_(format.decoder(1)),
        budget_(budget),
        most_tasks_(4 * size_t{threads}) {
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
  // The first task, if its next unit was made from the `size` bytes at `in`, once decoded
  // (here, if no thread has begun it), with that unit's text to serve; null when there is
  // none to take or the unit must be decoded in turn.
  std::shared_ptr<Task> take_first(const unsigned char* in, size_t size) {
    std::shared_ptr<Task> task;
    {
      std::lock_guard lock(mutex_);
      if (!ahead_.empty()) task = ahead_.front();
    }
    if (!task) return nullptr;
    // Only the reader (one cut at a time) queues and takes: the first task stays first.
    const size_t unit = next_unit_;
    const size_t begin = unit == 0 ? 0 : task->unit_ends[unit - 1];
    if (task->unit_ends[unit] - begin != size || std::memcmp(task->packed.bytes() + begin, in, size) != 0) {
      drop_all();
      return nullptr;
    }
    std::unique_lock lock(mutex_);
    if (!task->taken) {
      task->taken = true;
      lock.unlock();
      decode_units(*own_, *task, budget_);
      lock.lock();
      task->done = true;
    }
    done_.wait(lock, [&] { return task->done; });
    if (unit >= task->text_ends.size()) {
      lock.unlock();
      drop_all();  // this unit and those after it in the task: in turn
      return nullptr;
    }
    covered_ -= size;
    if (++next_unit_ == task->unit_ends.size()) {
      ahead_.pop_front();
      ahead_size_ = ahead_.size();
      next_unit_ = 0;
    }
    served_ = unit == 0 ? 0 : task->text_ends[unit - 1];
    serve_end_ = task->text_ends[unit];
    return task;
  }

  // Tasks for the whole units in `bytes`, which follow the unit being read, past those
  // made already.
  void queue_after(const unsigned char* bytes, size_t size) {
    std::vector<std::shared_ptr<Task>> tasks;
    size_t at = covered_;
    for (bool more = true; more && ahead_size_ + tasks.size() < most_tasks_;) {
      const size_t start = at;
      std::vector<size_t> ends;
      while ((more = at < size && format_.starts_unit(bytes + at, size - at) == UnitStart::yes)) {
        const size_t unit = format_.unit_size(bytes + at, size - at);
        if (unit == 0 || held_ + (at + unit - start) * (1 + kTextPerPackedByte) > budget_) {
          more = false;
          break;
        }
        at += unit;
        ends.push_back(at - start);
        if (at - start >= kBatchBytes) break;
      }
      if (ends.empty()) break;
      try {
        tasks.push_back(std::make_shared<Task>(bytes + start, std::move(ends), held_));
      } catch (const std::bad_alloc&) {
        at = start;  // memory is short: the rest in turn
        break;
      }
    }
    if (tasks.empty()) return;
    covered_ = at;
    {
      std::lock_guard lock(mutex_);
      for (auto& task : tasks) ahead_.push_back(std::move(task));
      ahead_size_ = ahead_.size();
    }
    work_.notify_all();
  }

  void drop_all() {
    std::lock_guard lock(mutex_);
    ahead_.clear();  // a thread still decoding one finishes it for nothing
    ahead_size_ = 0;
    next_unit_ = 0;
    covered_ = 0;
  }

  DecodeStep serve(char* out, size_t out_size) {
    DecodeStep step;
    step.produced = std::min(out_size, serve_end_ - served_);
    std::memcpy(out, serving_->text.bytes() + served_, step.produced);
    served_ += step.produced;
    step.unit_end = served_ == serve_end_;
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
        decode_units(*decoder, *task, budget_);
      } catch (...) {
        // The units not decoded are decoded in turn, where what went wrong is told.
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
  const size_t most_tasks_;               // tasks not yet taken by the reader
  // Held by the tasks, the one served too; declared before them, as they count on it.
  std::atomic<uint64_t> held_ = 0;
  // The reader's own.
  std::shared_ptr<Task> serving_;
  size_t served_ = 0;
  bool starting_ = false;
  size_t size_ = 0;        // the unit's compressed size, 0 while unknown
  size_t used_ = 0;        // its bytes used so far
  size_t covered_ = 0;     // bytes after it that tasks were made of
  size_t next_unit_ = 0;   // the first task's unit to take next
  size_t serve_end_ = 0;   // where the served unit's text ends in its task's
  size_t ahead_size_ = 0;  // tasks not yet taken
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
  // What units side by side may take holds the input's room for several units, each
  // thread's decoder (pzstd's frames have a 2 MiB window: about 3 MiB a decoder) and the
  // tasks.
  constexpr uint64_t kDecoderBytes = uint64_t{3} << 20;
  const uint64_t budget = side_by_side_memory(usable);
  if (budget < kPackedBytesAhead + 2 * kMostText + 3 * kDecoderBytes) return nullptr;
  threads = std::min<unsigned>(threads_that_fit(threads, usable),
                               static_cast<unsigned>((budget - kPackedBytesAhead - 2 * kMostText) / kDecoderBytes));
  if (threads == 0) return nullptr;
  auto decoder =
      std::make_unique<AheadDecoder>(format, threads, budget - kPackedBytesAhead - (threads + 2) * kDecoderBytes);
  if (!decoder->has_threads()) return nullptr;
  return decoder;
}

}  // namespace relabel
