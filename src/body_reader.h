// The body of the input edge list as blocks of ids: each block holds a stretch of text
// that ends on whitespace and the ids scanned from it, so no token is split between
// blocks. It stops as soon as it has the number of tokens asked for; nothing after them
// is interpreted. Used by the run; the edge writer consumes the blocks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>

#include "input_reader.h"
#include "token_scanner.h"

namespace relabel {

struct IdBlock {
  explicit IdBlock(size_t text_capacity);

  size_t text_capacity;
  std::unique_ptr<char[]> text;  // with room for an end mark and the scanner's padding
  size_t text_size = 0;          // the scanned text, ending on whitespace
  uint64_t first_line = 0;       // input line number of text[0]
  // The ids: 32-bit until the reader meets the first id that needs more, 64-bit from
  // then on (`wide`), in storage with room for either.
  bool wide = false;
  size_t id_count = 0;
  template <typename Id>
  Id* ids() const {
    return reinterpret_cast<Id*>(id_storage.get());
  }
  std::unique_ptr<unsigned char[]> id_storage;
  // A bad token ended the block: the ids before it are still to be used, then this is
  // the error, so that a fault earlier in the file is reported first.
  std::exception_ptr bad_token;
};

class BodyReader {
 public:
  // `first_line` is the input line the body starts on.
  BodyReader(InputReader& input, uint64_t tokens_wanted, uint64_t first_line);

  // Fills `block` with the next stretch of text and its ids. Returns false when all
  // wanted tokens were delivered or the input has ended.
  bool next(IdBlock& block);

  uint64_t tokens_left() const { return tokens_left_; }

  const std::string& input_name() const { return input_.name(); }

  // Ends a wait for input on another thread (see InputReader::interrupt).
  void interrupt() { input_.interrupt(); }

 private:
  size_t fill_text(IdBlock& block);
  size_t shorten_long_token(const IdBlock& block);
  [[noreturn]] void fail_token(uint64_t line, TokenError error, std::string_view token) const;

  InputReader& input_;
  uint64_t tokens_left_;
  bool wide_ = false;  // an id beyond 32 bits was met: every block from then on is wide
  uint64_t next_line_;
  bool at_end_ = false;
  // The first bytes of a token longer than a block, as the file has them, while the
  // reader is inside it: its leading zeros are dropped as they come.
  std::string long_token_head_;
};

// Input line number on which the id at `index` of `block` stands.
uint64_t line_of_id(const IdBlock& block, size_t index);

}  // namespace relabel
