// Runs the body reader on a thread of its own, a few blocks ahead of the caller, so
// reading and scanning overlap with id assignment. Blocks are recycled, so memory stays
// at a fixed number of blocks whatever the input size. Used by the run's edge phase.
#pragma once

#include <exception>
#include <memory>
#include <thread>

#include "body_reader.h"
#include "bounded_queue.h"

namespace relabel {

class ReadAhead {
 public:
  ReadAhead(BodyReader& body, size_t block_size, size_t blocks);
  ~ReadAhead();
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;

  // The next block in input order, or nullptr at the end. At the end, throws what the
  // reader failed with, if it failed.
  IdBlock* next();
  // Gives a block from next() back for reuse.
  void release(IdBlock* block);

 private:
  void read_blocks(BodyReader& body);
  void stop();

  BodyReader& body_;
  BoundedQueue<IdBlock*> filled_;
  BoundedQueue<IdBlock*> free_;
  std::unique_ptr<std::unique_ptr<IdBlock>[]> storage_;
  std::exception_ptr failure_;
  std::thread thread_;
};

}  // namespace relabel
