// The scheduler of the edge phase, and the one description of the pipeline.
//
// The run has read the header, created both outputs and written the edge list's first
// line. The edge phase runs on W workers, one per processor the process may use; the
// main thread is one of them, and with W = 1 it is the only one. The body is cut into
// chunks of 256 KiB of text ending on whitespace, and each chunk goes through five tasks:
//   cut     in file order, one at a time: the next chunk of text (reading, and decoding
//           a compressed input, happen here);
//   scan    side by side: text to ids, line feeds counted, a bad token noted; with three
//           or more workers, also the dense ids of the ids already known;
//   assign  in file order, one at a time: the ordered step. Dense ids from the one id
//           map, new ids in order of first appearance; the count line's limits, line
//           numbers and which fault comes first are settled here;
//   format  side by side: the chunk's edge lines and the table rows of its new ids,
//           each through its output's encoding (plain, or one unit of a compressed
//           format);
//   write   in file order, one at a time: both to their files.
// Once every id asked for is assigned, or the text shows a fault, check_input checks the
// input as far as it was used (a compressed unit holding the last pair, or the fault, is
// decoded to its end): a damaged unit's own fault goes before its text's, and no byte
// used goes unchecked. Then the table rows no pair reached (input id 0) follow as ranges
// of rows through the same slots, formatted side by side and written in order after the
// last chunk; the run then commits both outputs.
// A free worker takes the most urgent ready task (assign, the input's check, write, cut,
// then the oldest chunk's format or scan), so no worker waits while a task is ready,
// whichever worker did a chunk's earlier tasks. W + 2 slots are in flight (one when
// W = 1: nothing runs beside it), so memory is the id map and table plus a fixed part per
// worker. A fault stops the chunks after it; the one reported is the earliest in file
// order, and none after the last id the count line asks for (fault_order.h).
#include "pipeline/edge_phase.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

#include "pipeline/chunk.h"
#include "pipeline/chunk_cutter.h"
#include "pipeline/chunk_output.h"
#include "pipeline/chunk_scan.h"
#include "pipeline/fault_order.h"
#include "pipeline/id_assigner.h"
#include "pipeline/text_after_last_pair.h"
#include "pipeline/thread_start.h"
#include "pipeline/unreached_rows.h"
#include "text/token_grammar.h"

namespace relabel {

namespace {

constexpr uint64_t kNone = FaultOrder::kNone;

// Whitespace after the last pair is read on through at most this much, to find whether
// text follows it.
constexpr size_t kMostLookedPastTheLastPair = size_t{64} << 10;

// A slot's work and where it stands: a chunk of the body, with what it gives both
// outputs, through every task; or a range of rows no pair reached, which goes straight
// to format and write.
struct PipelineSlot {
  enum class Work { chunk, unreached_rows };
  enum class Stage { free, cut, scanned, assigned, formatted };
  explicit PipelineSlot(size_t chunk_size) : chunk(chunk_size), output(chunk_size) {}

  Work work = Work::chunk;
  Chunk chunk;
  RowRange range;  // when work is unreached_rows
  ChunkOutput output;
  Stage stage = Stage::free;
  bool busy = false;  // a worker runs a task on it
};

// check_input: once every id asked for is assigned, or a fault is met in the text, the
// input is checked as far as that (a compressed input's unit that holds the last pair, or
// the fault, is decoded to its end and its checks verified).
enum class Task { none, cut, scan, assign, check_input, format, write };

class EdgePhase {
 public:
  EdgePhase(InputReader& input, CountLine counts, OutputFile& edges, OutputFile& table,
            const EdgePhaseSettings& settings, Progress& progress)
      : cutter_(input,
                // Compressed outputs' units follow the chunks: chunks are then cut whole,
                // so that the same text gives the same bytes, however it arrives.
                settings.edge_encoding.bytes_follow_pieces() || settings.table_encoding.bytes_follow_pieces(),
                counts.ids_wanted()),
        assigner_(input.name(), counts.nodes, counts.ids_wanted(), kFirstPairLine,
                  input.size_bound() ? token_grammar::most_tokens(input.size_bound()) : 0),
        edge_file_(edges),
        table_file_(table),
        node_count_(uint64_t(counts.nodes)),
        progress_(progress),
        ids_wanted_(counts.ids_wanted()),
        workers_(std::max(1u, settings.workers)),
        // A count line that declares no edge needs no body: none is read, and the text
        // used ends with the header.
        stop_at_(ids_wanted_ == 0 ? 0 : kNone),
        used_end_(ids_wanted_ == 0 ? input.text_offset() : kNone) {
    // Everything is allocated before any worker starts. Two chunks more than workers,
    // so that a worker finds a chunk to cut while others wait for their turn; a lone
    // worker does one task at a time, so one chunk is all it can use.
    const size_t slots = workers_ == 1 ? 1 : workers_ + 2;
    for (size_t i = 0; i < slots; ++i) slots_.push_back(std::make_unique<PipelineSlot>(settings.chunk_size));
    // An encoder per worker and output; both outputs share one when they are in one
    // encoding, as they are unless named apart.
    for (unsigned i = 0; i < workers_; ++i) {
      std::shared_ptr<PieceEncoder> edge_encoder = settings.edge_encoding.encoder();
      encoders_.push_back({edge_encoder, &settings.table_encoding == &settings.edge_encoding
                                             ? edge_encoder
                                             : settings.table_encoding.encoder()});
    }
  }

  EdgePhaseResult run() {
    progress_.start("pairs", ids_wanted_ / 2);
    std::vector<std::thread> threads;
    try {
      for (unsigned i = 1; i < workers_; ++i)
        threads.push_back(start_thread(edge_file_.name(), [this, i] { work(i); }));
    } catch (...) {
      record_failure(0, std::current_exception());
    }
    work(0);  // the main thread is a worker too
    for (std::thread& thread : threads) thread.join();
    faults_.rethrow(last_needed_);
    // A table that got no row holds what its encoding makes of no text (a compressed
    // format's empty unit: an empty file is no compressed file).
    if (!table_written_ && assigner_.ids_left() == 0) {
      std::vector<char> room;
      const std::string_view bytes = encoders_[0][1]->encode({}, room);
      table_file_.write(bytes.data(), bytes.size());
    }
    const IdAssigner::OddLine odd = assigner_.first_odd_line();
    return {assigner_.distinct_ids(), assigner_.ids_left(), odd.line,   odd.ids, used_end_ == kNone ? 0 : used_end_,
            text_after_.line(),       text_after_.on_pair_line()};
  }

 private:
  void work(unsigned worker) {
    std::unique_lock lock(mutex_);
    for (;;) {
      PipelineSlot* slot = nullptr;
      const Task task = next_task(slot);
      if (task == Task::none) {
        if (running_ == 0) {  // nothing runs that could make a task ready: all is done
          done_ = true;
          changed_.notify_all();
        }
        if (done_) return;
        changed_.wait(lock);
        continue;
      }
      ++running_;
      // A slot is never written while it is read: one task at a time has it, and a task
      // is handed out only for a slot no other task holds.
      assert(!slot || !slot->busy);
      if (slot) slot->busy = true;
      lock.unlock();
      run_task(task, slot, worker);
      lock.lock();
      --running_;
      if (slot) slot->busy = false;
      changed_.notify_all();
    }
  }

  // The most urgent ready task, under the lock: the file-order tasks first, then the
  // oldest chunk's. Marks it taken.
  Task next_task(PipelineSlot*& found) {
    PipelineSlot* to_assign = nullptr;
    PipelineSlot* to_write = nullptr;
    PipelineSlot* to_format = nullptr;
    PipelineSlot* to_scan = nullptr;
    PipelineSlot* free_slot = nullptr;
    for (auto& s : slots_) {
      PipelineSlot* slot = s.get();
      if (slot->busy) continue;
      const uint64_t number = slot->chunk.number;
      switch (slot->stage) {
        case PipelineSlot::Stage::free:
          free_slot = slot;
          break;
        case PipelineSlot::Stage::cut:
          if (number < stop_at_ && (!to_scan || number < to_scan->chunk.number)) to_scan = slot;
          break;
        case PipelineSlot::Stage::scanned:
          if (number == next_to_assign_ && number < stop_at_) to_assign = slot;
          break;
        case PipelineSlot::Stage::assigned:
          if (number < stop_at_ && (!to_format || number < to_format->chunk.number)) to_format = slot;
          break;
        case PipelineSlot::Stage::formatted:
          // Ranges of rows follow the last chunk, in their own order.
          if (slot->work == PipelineSlot::Work::unreached_rows
                  ? unreached_.next_to_write(slot->range) && next_to_write_ == stop_at_
                  : number == next_to_write_ && number <= faults_.chunk())
            to_write = slot;
          break;
      }
    }
    if (to_assign) return found = to_assign, Task::assign;
    // Like a cut, it reads the input: never beside one.
    if (used_end_ != kNone && !input_checked_ && !cutting_ && !faults_.before(check_chunk_)) {
      cutting_ = true;
      return found = nullptr, Task::check_input;
    }
    if (to_write) return found = to_write, Task::write;
    if (!cutting_ && free_slot && next_to_cut_ < stop_at_) {
      // Chunks in flight (cut and not yet written) are bounded: each holds a slot of its
      // own until written, so memory stays that of the slots whatever the file's length.
      assert(next_to_cut_ - next_to_write_ < slots_.size());
      cutting_ = true;
      free_slot->chunk.number = next_to_cut_++;
      return found = free_slot, Task::cut;
    }
    if (to_format) return found = to_format, Task::format;
    if (free_slot && take_row_range(*free_slot)) return found = free_slot, Task::format;
    if (to_scan) return found = to_scan, Task::scan;
    return Task::none;
  }

  // Makes `slot` the next range of rows no pair reached, once every pair is assigned
  // and no fault stands before; under the lock.
  bool take_row_range(PipelineSlot& slot) {
    assert(slot.stage == PipelineSlot::Stage::free && !slot.busy);
    if (faults_.at_or_before(last_needed_)) return false;
    if (!unreached_.started()) {
      if (next_to_assign_ != stop_at_ || assigner_.ids_left() > 0 || !input_checked_) return false;
      unreached_.start(assigner_.distinct_ids());
      // Chunks cut beyond the last one needed never go on: their slots are free again.
      for (auto& s : slots_) {
        using Stage = PipelineSlot::Stage;
        if (!s->busy && (s->stage == Stage::cut || s->stage == Stage::scanned)) s->stage = Stage::free;
      }
      progress_.start("table rows", node_count_, assigner_.distinct_ids());
    }
    if (faults_.in_rows() || !unreached_.take(slot.range)) return false;
    slot.work = PipelineSlot::Work::unreached_rows;
    slot.stage = PipelineSlot::Stage::assigned;
    return true;
  }

  void run_task(Task task, PipelineSlot* slot, unsigned worker) {
    const uint64_t number = slot ? slot->chunk.number : check_chunk_;
    try {
      switch (task) {
        case Task::cut:
          return cut(*slot);
        case Task::scan:
          return scan(*slot);
        case Task::assign:
          return assign(slot);
        case Task::check_input:
          return check_input();
        case Task::format:
          format(*slot, worker);
          if (slot->work == PipelineSlot::Work::chunk) slot->chunk.check_seals();  // format only reads it
          return advance(slot, PipelineSlot::Stage::formatted);
        case Task::write:
          return write(*slot);
        case Task::none:
          return;
      }
    } catch (const TextFault& fault) {
      // The text of a damaged unit is not to be trusted: the input is checked as far as
      // the fault before it is told, and the unit's own fault, if it has one, goes first.
      record_failure(number, std::current_exception(), input_used_through_token(slot->chunk, fault.token));
    } catch (...) {
      if (slot && slot->work == PipelineSlot::Work::unreached_rows) {
        std::lock_guard lock(mutex_);
        faults_.record_in_rows(std::current_exception());
      } else {
        // The input's check finds the fault its chunk's text stood for.
        record_failure(number, std::current_exception(), kNone, task == Task::check_input);
      }
    }
    // Only a task that failed gets here.
    std::lock_guard lock(mutex_);
    if (task == Task::cut || task == Task::check_input) cutting_ = false;
    if (task == Task::check_input) input_checked_ = true;  // as far as it goes: once
    if (slot) free_slot(*slot);
  }

  void cut(PipelineSlot& slot) {
    const uint64_t number = slot.chunk.number;
    const bool more = cutter_.cut(slot.chunk);
    if (more) slot.chunk.hand_on(ChunkTask::cut);
    std::lock_guard lock(mutex_);
    // Cuts take chunks in file order: one runs at a time, on the last chunk numbered.
    assert(cutting_ && number + 1 == next_to_cut_);
    cutting_ = false;
    if (more) {
      slot.stage = PipelineSlot::Stage::cut;
    } else {
      stop_at_ = std::min(stop_at_, number);  // the body has ended
    }
  }

  void scan(PipelineSlot& slot) {
    scan_chunk(slot.chunk);
    // On one or two processors the ordered step is not what holds the run up, and
    // looking ahead costs a second probe for every new id; on more it is.
    if (workers_ >= 3) {
      assigner_.look_up_known(slot.chunk);
    } else {
      slot.chunk.looked_up = false;
    }
    slot.chunk.hand_on(ChunkTask::scan);
    advance(&slot, PipelineSlot::Stage::scanned);
  }

  void check_input() {
    look_past_the_last_chunk();
    cutter_.check_used(used_end_);
    std::lock_guard lock(mutex_);
    cutting_ = false;
    input_checked_ = true;
  }

  void write(PipelineSlot& slot) {
    for (auto [piece, file] : {std::pair{&slot.output.edges, &edge_file_}, std::pair{&slot.output.rows, &table_file_}})
      if (!piece->bytes().empty()) file->write(piece->bytes().data(), piece->bytes().size());
    table_written_ |= !slot.output.rows.bytes().empty();
    const bool rows = slot.work == PipelineSlot::Work::unreached_rows;
    // Before the next write may start, as the ranges are written in order: the table is
    // written up to this range's end.
    if (rows) progress_.update(slot.range.first_row + slot.range.rows);
    std::lock_guard lock(mutex_);
    // Writes take chunks in file order, then ranges of rows in theirs.
    if (rows) {
      assert(next_to_write_ == stop_at_);
      unreached_.written(slot.range);  // checks the range is the next one
    } else {
      assert(slot.chunk.number == next_to_write_);
      ++next_to_write_;
    }
    free_slot(slot);
  }

  // Under the lock.
  static void free_slot(PipelineSlot& slot) {
    slot.work = PipelineSlot::Work::chunk;
    slot.stage = PipelineSlot::Stage::free;
  }

  void advance(PipelineSlot* slot, PipelineSlot::Stage stage) {
    std::lock_guard lock(mutex_);
    slot->stage = stage;
  }

  // Records a fault of chunk `number` (a chunk before it may still have one of its own,
  // which then goes first) and stops every chunk after it. A fault in the text has the
  // input checked as far as `check_through` first; the check's own fault replaces it
  // (`replaces` one of the same chunk).
  void record_failure(uint64_t number, std::exception_ptr failure, uint64_t check_through = kNone,
                      bool replaces = false) {
    std::lock_guard lock(mutex_);
    if (faults_.record(number, std::move(failure), check_through != kNone, replaces) && check_through != kNone) {
      used_end_ = check_through;
      check_chunk_ = number;
    }
    stop_at_ = std::min(stop_at_, number + 1);
    changed_.notify_all();
    // A cut waiting on a pipe for text nobody needs ends at once. A fault after the last
    // chunk needed ends nothing: the cuts were ended then, and the input's check, which
    // may read after that, must not be.
    if (last_needed_ == kNone || number <= last_needed_) cutter_.interrupt();
  }

  void assign(PipelineSlot* slot) {
    Chunk& chunk = slot->chunk;
    assigner_.assign(chunk);  // a fault is thrown to run_task
    chunk.hand_on(ChunkTask::assign);
    ids_assigned_ += chunk.used;
    progress_.update(ids_assigned_ / 2);
    const bool all_assigned = assigner_.ids_left() == 0;
    // The text is used up to the whitespace after the last id asked for.
    const uint64_t used_end = all_assigned ? input_used_through_token(chunk, chunk.used - 1) : kNone;
    if (all_assigned) look_past_the_last_pair(chunk);
    std::lock_guard lock(mutex_);
    // Assignment takes chunks in file order: the ordered step sees each id once, in the
    // file's order.
    assert(chunk.number == next_to_assign_);
    ++next_to_assign_;
    slot->stage = PipelineSlot::Stage::assigned;
    if (all_assigned) {
      last_needed_ = chunk.number;
      stop_at_ = std::min(stop_at_, chunk.number + 1);
      used_end_ = used_end;
      check_chunk_ = chunk.number;
      // Text after it is not needed: a cut waiting on a pipe for it ends at once. Under
      // the lock, so that the input's check, which reads again, comes after.
      cutter_.interrupt();
    }
  }

  // What follows the last pair asked for, as far as its chunk shows: text on its line, or
  // on a later one; or, when only whitespace follows it there, where the lines stand for
  // look_past_the_last_chunk(). Nothing more is read to find out.
  void look_past_the_last_pair(const Chunk& chunk) {
    const size_t last = chunk.used - 1;
    const uint64_t pair_line = assigner_.next_line() - chunk.lines + line_feeds_before_id(chunk, last);
    text_after_.look_in_the_pair_chunk(std::string_view(chunk.text.data(), chunk.text_size), end_of_token(chunk, last),
                                       pair_line);
  }

  // The same past the last chunk needed, in what was read after it: the chunks cut
  // after it, in order, then the text the cutter holds (see ChunkCutter::unread); before
  // the input's check, beside no cut.
  void look_past_the_last_chunk() {
    if (!text_after_.looking()) return;
    std::vector<std::string_view> after;
    {
      std::lock_guard lock(mutex_);
      for (uint64_t number = last_needed_ + 1; number < next_to_cut_; ++number)
        for (auto& s : slots_)
          if (s->work == PipelineSlot::Work::chunk && s->chunk.number == number &&
              (s->stage == PipelineSlot::Stage::cut || s->stage == PipelineSlot::Stage::scanned))
            after.emplace_back(s->chunk.text.data(), s->chunk.text_size);
    }
    after.push_back(cutter_.unread(kMostLookedPastTheLastPair));
    for (const std::string_view text : after)
      if (!text_after_.look_on(text)) return;
  }

  // Formats the chunk's edge lines and table rows (or the slot's range of rows no pair
  // reached), each through this worker's encoder for its output.
  void format(PipelineSlot& slot, unsigned worker) {
    PieceEncoder& edge_encoder = *encoders_[worker][0];
    PieceEncoder& table_encoder = *encoders_[worker][1];
    if (slot.work == PipelineSlot::Work::unreached_rows)
      return slot.output.format_unreached_rows(slot.range.first_row, slot.range.rows, table_encoder);
    slot.output.format_chunk(slot.chunk, edge_encoder, table_encoder);
  }

  ChunkCutter cutter_;
  IdAssigner assigner_;
  OutputFile& edge_file_;
  OutputFile& table_file_;
  const uint64_t node_count_;
  Progress& progress_;
  const uint64_t ids_wanted_;
  const unsigned workers_;
  std::vector<std::unique_ptr<PipelineSlot>> slots_;
  std::vector<std::array<std::shared_ptr<PieceEncoder>, 2>> encoders_;  // per worker: edges, table
  uint64_t ids_assigned_ = 0;  // by the assign task, one at a time
  bool table_written_ = false;

  std::mutex mutex_;  // guards everything below, and the slots' stage and busy
  std::condition_variable changed_;
  unsigned running_ = 0;
  bool done_ = false;
  bool cutting_ = false;
  uint64_t next_to_cut_ = 0;
  uint64_t next_to_assign_ = 0;
  uint64_t next_to_write_ = 0;
  uint64_t stop_at_;              // no chunk from here on goes on
  uint64_t last_needed_ = kNone;  // the chunk that holds the last id asked for
  uint64_t used_end_;             // how far the input's text is checked, once known:
  uint64_t check_chunk_ = 0;      // to the last pair needed, or to a fault in this chunk
  bool input_checked_ = false;    // done
  UnreachedRows unreached_{node_count_};
  FaultOrder faults_;
  TextAfterLastPair text_after_;  // what follows the last pair asked for
};

}  // namespace

EdgePhaseResult relabel_edges(InputReader& input, CountLine counts, OutputFile& edges, OutputFile& table,
                              const EdgePhaseSettings& settings, Progress& progress) {
  return EdgePhase(input, counts, edges, table, settings, progress).run();
}

}  // namespace relabel
