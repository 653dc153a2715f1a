// The body of the input edge list as blocks of ids: each block holds a stretch of text
// that ends on whitespace and the ids scanned from it, so no token is split between
// blocks. It stops as soon as it has the number of tokens asked for; nothing after them
// is interpreted. Used by the run; the edge writer consumes the blocks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "input_reader.h"

namespace relabel {

struct IdBlock {
  explicit IdBlock(size_t text_capacity);

  size_t text_capacity;
  std::unique_ptr<char[]> text;  // with room for an end mark and the scanner's padding
  size_t text_size = 0;          // the scanned text, ending on whitespace
  uint64_t first_line = 0;       // input line number of text[0]
  std::unique_ptr<int32_t[]> ids;
  size_t id_count = 0;
};

class BodyReader {
 public:
  // `first_line` is the input line the body starts on.
  BodyReader(InputReader& input, uint64_t tokens_wanted, uint64_t first_line);

  // Fills `block` with the next stretch of text and its ids. Returns false when all
  // wanted tokens were delivered or the input has ended.
  bool next(IdBlock& block);

  uint64_t tokens_left() const { return tokens_left_; }

 private:
  size_t fill_text(IdBlock& block);

  InputReader& input_;
  uint64_t tokens_left_;
  uint64_t next_line_;
  bool at_end_ = false;
};

// Input line number on which the id at `index` of `block` stands.
uint64_t line_of_id(const IdBlock& block, size_t index);

}  // namespace relabel
