// Cuts the body of the input into chunks that end on whitespace, in file order, so that
// no token is split between chunks: the bytes after a chunk's last whitespace stay here
// and begin the next chunk. A token longer than a chunk is shortened on the way to what
// stands for it (see chunk_cutter.cpp). Used by the edge phase, one chunk at a time in
// input order; it interprets nothing, so whatever follows the last pair is never checked.
#pragma once

#include <cstddef>
#include <string>

#include "pipeline/chunk.h"
#include "files/input_reader.h"

namespace relabel {

class ChunkCutter {
 public:
  explicit ChunkCutter(InputReader& input) : input_(input) {}

  // Fills `chunk` with the next stretch of the body. Returns false at the end of it.
  bool cut(Chunk& chunk);

  // Ends a wait for input on another thread (see InputReader::interrupt).
  void interrupt() { input_.interrupt(); }

  // The run uses the input's text before `used_end` only: it is checked that far (see
  // InputReader::check_used), and nothing is cut after it.
  void check_used(uint64_t used_end);

 private:
  size_t shorten_long_token(Chunk& chunk);

  InputReader& input_;
  std::string rest_;  // the bytes after the last chunk's last whitespace
  bool at_end_ = false;
};

}  // namespace relabel
