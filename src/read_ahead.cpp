// The reading thread behind ReadAhead.
#include "read_ahead.h"

#include "thread_start.h"

namespace relabel {

ReadAhead::ReadAhead(BodyReader& body, size_t block_size, size_t blocks)
    : body_(body),
      filled_(blocks), free_(blocks), storage_(std::make_unique<std::unique_ptr<IdBlock>[]>(blocks)) {
  for (size_t i = 0; i < blocks; ++i) {
    storage_[i] = std::make_unique<IdBlock>(block_size);
    free_.push(storage_[i].get());
  }
  thread_ = start_thread(body.input_name(), [this] { read_blocks(body_); });
}

ReadAhead::~ReadAhead() { stop(); }

void ReadAhead::stop() {
  if (!thread_.joinable()) return;
  free_.close();
  filled_.close();
  // A reader waiting on a pipe that delivers nothing more must not keep an error from
  // being reported at once.
  body_.interrupt();
  thread_.join();
}

void ReadAhead::read_blocks(BodyReader& body) {
  try {
    while (std::optional<IdBlock*> block = free_.pop()) {
      if (!body.next(**block) || !filled_.push(*block)) break;
    }
  } catch (...) {
    failure_ = std::current_exception();
  }
  filled_.close();
}

IdBlock* ReadAhead::next() {
  if (std::optional<IdBlock*> block = filled_.pop()) return *block;
  stop();
  if (failure_) std::rethrow_exception(failure_);
  return nullptr;
}

void ReadAhead::release(IdBlock* block) { free_.push(block); }

}  // namespace relabel
