// Cuts the body of the input into chunks that end on whitespace, in file order, so that
// no token is split between chunks: the bytes after a chunk's last whitespace stay here
// and begin the next chunk. A token longer than a chunk is shortened on the way to what
// stands for it (see chunk_cutter.cpp). Used by the edge phase, one chunk at a time in
// input order; it interprets nothing, so whatever follows the last pair is never checked.
#pragma once

#include <cstddef>
#include <exception>
#include <string>

#include "pipeline/chunk.h"
#include "files/input_reader.h"

namespace relabel {

class ChunkCutter {
 public:
  // `whole_chunks`: each chunk is cut only when full, or right after the whitespace that
  // ends the last of the `ids_wanted` tokens, or at the end of the input, so that where
  // chunks end depends on the text alone and not on how it arrives (the reads of a pipe
  // or of a decoder): for outputs whose bytes follow the chunks (a unit each). Otherwise
  // a chunk ends at the last whitespace of what a read gave, so that text is at work as
  // soon as it arrives.
  ChunkCutter(InputReader& input, bool whole_chunks, uint64_t ids_wanted)
      : input_(input), whole_chunks_(whole_chunks), ids_wanted_(ids_wanted) {}

  // Fills `chunk` with the next stretch of the body. Returns false at the end of it.
  bool cut(Chunk& chunk);

  // Ends a wait for input on another thread (see InputReader::interrupt).
  void interrupt() { input_.interrupt(); }

  // Text read after the last chunk cut and not in a chunk yet; for an input that never
  // waits (a plain regular file), read on until it shows a token or `most` more bytes
  // have come, so that what follows the last pair is seen whatever the chunks. Nothing
  // more is read from a pipe or a compressed input (its next unit must stay unread).
  std::string_view unread(size_t most);

  // The run uses the input's text before `used_end` only: it is checked that far (see
  // InputReader::check_used), and nothing is cut after it.
  void check_used(uint64_t used_end);

 private:
  size_t shorten_long_token(Chunk& chunk);
  bool end_chunk(Chunk& chunk, size_t end, size_t size);
  bool end_chunk_before_fault(Chunk& chunk, size_t size);
  size_t end_of_ids_wanted(const char* text, size_t size);

  InputReader& input_;
  const bool whole_chunks_;
  const uint64_t ids_wanted_;
  std::string rest_;  // the bytes after the last chunk's last whitespace
  bool at_end_ = false;
  // For whole chunks: tokens ended so far, and how far this chunk's text is counted.
  uint64_t tokens_ended_ = 0;
  size_t counted_ = 0;
  std::exception_ptr fault_;  // met after the text of the last chunk cut, for the next
};

}  // namespace relabel
