// Whether text follows the last pair the count line declares, and where: a stale count
// line or a third column shows here. Looked for in the text already read, never by
// reading more: first in the chunk of that pair, from its target on, then in the text
// read after that chunk, piece by piece in file order. Used by the edge phase, which
// tells it in a warning.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string_view>

#include "pipeline/chunk_scan.h"

namespace relabel {

class TextAfterLastPair {
 public:
  // The chunk of the last pair: its text, from the end of the pair's target on, and the
  // line of that target.
  void look_in_the_pair_chunk(std::string_view text, size_t from, uint64_t pair_line) {
    line_ = pair_line;
    on_pair_line_ = looking_ = true;
    look_on(text.substr(std::min(from, text.size())));
  }

  // Whether only whitespace followed the pair in its chunk, so the text after the chunk
  // is still to be looked at.
  bool looking() const { return looking_; }

  // The next piece of the text read after that chunk. False once no more is needed.
  bool look_on(std::string_view text) {
    if (!looking_) return false;
    const NextToken next = next_token_after(text, 0);
    line_ += next.line_feeds;
    on_pair_line_ = on_pair_line_ && next.line_feeds == 0;
    found_ = next.found;
    looking_ = !next.found;
    return looking_;
  }

  // The line where text follows the pair, 0 when none was found; whether it is the
  // pair's own line (a third column).
  uint64_t line() const { return found_ ? line_ : 0; }
  bool on_pair_line() const { return found_ && on_pair_line_; }

 private:
  uint64_t line_ = 0;
  bool on_pair_line_ = false;
  bool found_ = false;
  bool looking_ = false;
};

}  // namespace relabel
