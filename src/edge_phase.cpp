// The workers of the edge phase and their turns. A worker loops: cut the next chunk
// (in turn), scan it, assign its dense ids (in turn), format (and compress) its edge
// lines, write them (in turn). A fault stops the chunks after it; the one reported is
// the earliest in file order, and none after the last id the count line asks for.
#include "edge_phase.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "chunk.h"
#include "chunk_cutter.h"
#include "chunk_scan.h"
#include "gzip_codec.h"
#include "id_assigner.h"
#include "record_format.h"
#include "thread_start.h"

namespace relabel {

namespace {

constexpr uint64_t kNone = std::numeric_limits<uint64_t>::max();

// One worker's chunk and output buffers, allocated before any worker starts.
struct Worker {
  Worker(size_t chunk_size, OutputEncoding encoding)
      : chunk(chunk_size),
        text(std::make_unique_for_overwrite<char[]>(text_capacity(chunk_size))) {
    if (encoding == OutputEncoding::gzip) {
      deflater = std::make_unique<gzip::MemberDeflater>();
      packed.reserve(text_capacity(chunk_size) + (size_t{64} << 10));  // room for stored blocks
    }
  }
  // A pair takes at least four bytes of text ("1 2\n"); one more may begin in the chunk
  // before. The formatting stores whole words past the last record.
  static size_t text_capacity(size_t chunk_size) { return (chunk_size / 4 + 2) * kDenseRecordText + kMaxRecordText; }
  Chunk chunk;
  std::unique_ptr<char[]> text;
  std::unique_ptr<gzip::MemberDeflater> deflater;
  std::vector<char> packed;
  std::thread thread;
};

class EdgePhase {
 public:
  EdgePhase(InputReader& input, CountLine counts, OutputFile& out, const EdgePhaseSettings& settings,
            Progress& progress)
      : cutter_(input),
        assigner_(input.name(), counts.nodes, 2 * uint64_t(counts.edges), /*first_line=*/5),
        out_(out),
        progress_(progress),
        ids_wanted_(2 * uint64_t(counts.edges)) {
    for (unsigned i = 0; i < std::max(1u, settings.workers); ++i)
      workers_.push_back(std::make_unique<Worker>(settings.chunk_size, settings.encoding));
  }

  EdgePhaseResult run() {
    progress_.start("pairs", ids_wanted_ / 2);
    if (workers_.size() == 1) {
      work(*workers_[0]);  // one processor: no thread, no turns to wait for
    } else {
      try {
        for (auto& worker : workers_) {
          Worker& w = *worker;
          w.thread = start_thread(out_.name(), [this, &w] { work(w); });
        }
      } catch (...) {
        fail(0, std::current_exception());  // stops the workers already started
      }
      for (auto& worker : workers_)
        if (worker->thread.joinable()) worker->thread.join();
    }
    if (failure_ && failed_chunk_ <= last_needed_) std::rethrow_exception(failure_);
    return {assigner_.take_table(), assigner_.ids_left()};
  }

 private:
  void work(Worker& w) {
    Chunk& chunk = w.chunk;
    for (;;) {
      uint64_t number;
      {
        std::lock_guard lock(cut_mutex_);
        number = chunks_cut_++;
        if (!stage_open(number)) return;
        try {
          if (!cutter_.cut(chunk)) {
            close_after(number);
            return;
          }
        } catch (...) {
          fail(number, std::current_exception());
          return;
        }
        chunk.number = number;
      }
      try {
        scan_chunk(chunk);
        if (!assign_in_turn(chunk)) return;
        const size_t size = format(w);
        if (!write_in_turn(w, size)) return;
      } catch (...) {  // out of memory
        fail(number, std::current_exception());
        return;
      }
    }
  }

  // Whether chunk `number` is still to go on: no fault before it, and the count line
  // asks for ids from it on.
  bool stage_open(uint64_t number) {
    std::lock_guard lock(mutex_);
    return number < stop_at_;
  }

  void close_after(uint64_t number) {
    std::lock_guard lock(mutex_);
    stop_at_ = std::min(stop_at_, number);
    turn_changed_.notify_all();
  }

  // Records a fault of chunk `number` (a chunk before it may still have one of its own,
  // which then goes first) and stops every chunk after it.
  void fail(uint64_t number, std::exception_ptr failure) {
    {
      std::lock_guard lock(mutex_);
      if (!failure_ || number < failed_chunk_) {
        failure_ = failure;
        failed_chunk_ = number;
      }
      stop_at_ = std::min(stop_at_, number + 1);
    }
    turn_changed_.notify_all();
    cutter_.interrupt();  // a cut waiting on a pipe for text nobody needs ends at once
  }

  bool assign_in_turn(Chunk& chunk) {
    const uint64_t number = chunk.number;
    {
      std::unique_lock lock(mutex_);
      turn_changed_.wait(lock, [&] { return next_to_assign_ == number || number >= stop_at_; });
      if (number >= stop_at_) return false;
    }
    bool ok = true;
    try {
      assigner_.assign(chunk);
    } catch (...) {
      fail(number, std::current_exception());
      ok = false;
    }
    const bool all_assigned = ok && assigner_.ids_left() == 0;
    if (ok) {
      ids_assigned_ += chunk.used;
      progress_.update(ids_assigned_ / 2);
    }
    {
      std::lock_guard lock(mutex_);
      ++next_to_assign_;
      if (all_assigned) {
        last_needed_ = number;
        stop_at_ = std::min(stop_at_, number + 1);
      }
    }
    turn_changed_.notify_all();
    // Text after the last id is not needed: a cut waiting on a pipe for it ends at once.
    if (all_assigned) cutter_.interrupt();
    return ok;
  }

  // Formats the chunk's records (and compresses them, for a gzip output); returns the
  // size of what is to be written.
  size_t format(Worker& w) {
    const Chunk& chunk = w.chunk;
    char* const text = w.text.get();
    char* out = text;
    const int32_t* dense = chunk.dense.get();
    const int32_t* end = dense + chunk.used;
    if (chunk.leading_source && dense < end) out = format_record(out, *chunk.leading_source, *dense++);
    for (; end - dense >= 2; dense += 2) out = format_record(out, dense[0], dense[1]);
    const size_t size = static_cast<size_t>(out - text);
    if (!w.deflater || size == 0) return size;
    w.packed.clear();
    w.deflater->compress(text, size, /*last=*/true,
                         [&](const char* data, size_t n) { w.packed.insert(w.packed.end(), data, data + n); });
    return w.packed.size();
  }

  bool write_in_turn(Worker& w, size_t size) {
    const uint64_t number = w.chunk.number;
    {
      std::unique_lock lock(mutex_);
      // A chunk after a fault never gets its turn, and is not needed: the fault is
      // reported, unless the count line's last id comes before it.
      turn_changed_.wait(lock, [&] { return next_to_write_ == number || number > failed_chunk_; });
      if (number > failed_chunk_) return false;
    }
    try {
      if (size > 0) out_.write(w.deflater ? w.packed.data() : w.text.get(), size);
    } catch (...) {
      fail(number, std::current_exception());
      return false;
    }
    {
      std::lock_guard lock(mutex_);
      ++next_to_write_;
    }
    turn_changed_.notify_all();
    return true;
  }

  ChunkCutter cutter_;
  IdAssigner assigner_;
  OutputFile& out_;
  Progress& progress_;
  const uint64_t ids_wanted_;
  std::vector<std::unique_ptr<Worker>> workers_;

  std::mutex cut_mutex_;
  uint64_t chunks_cut_ = 0;  // guarded by cut_mutex_

  std::mutex mutex_;
  std::condition_variable turn_changed_;
  uint64_t next_to_assign_ = 0;
  uint64_t next_to_write_ = 0;
  uint64_t stop_at_ = kNone;     // no chunk from here on goes on
  uint64_t last_needed_ = kNone;  // the chunk that holds the last id asked for
  std::exception_ptr failure_;
  uint64_t failed_chunk_ = kNone;
  uint64_t ids_assigned_ = 0;  // assigning worker only
};

}  // namespace

EdgePhaseResult relabel_edges(InputReader& input, CountLine counts, OutputFile& out,
                              const EdgePhaseSettings& settings, Progress& progress) {
  return EdgePhase(input, counts, out, settings, progress).run();
}

}  // namespace relabel
