// Scanning a chunk: its text into ids (as 32-bit values until the first id that needs
// more), the line feeds passed, and the bad token that stopped it, if one did; every
// token of the chunk is scanned, as which of them the count line asks for is known only
// in file order, later. Used by the edge phase's workers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "pipeline/chunk.h"

namespace relabel {

void scan_chunk(Chunk& chunk);

// Line feeds in the chunk's text before the id at `index`, for a message about it.
uint64_t line_feeds_before_id(const Chunk& chunk, size_t index);

// The token at `index` (an id, or the bad token after the last id): the line feeds
// before it in the chunk's text, and how many tokens of its line come before it there.
struct TokenPlace {
  uint64_t line_feeds = 0;
  size_t before_on_line = 0;
};
TokenPlace place_of_token(const Chunk& chunk, size_t index);

// How much of the input's text a reader needs to know the token at `index` whole: up
// to the whitespace after it, included.
uint64_t input_used_through_token(const Chunk& chunk, size_t index);

// Where the next token after byte `from` of `text` starts, if one does: the line feeds
// before it (all of those in the text, when none starts).
struct NextToken {
  bool found = false;
  uint64_t line_feeds = 0;
};
NextToken next_token_after(std::string_view text, size_t from);

// The byte of the chunk's text just past the token at `index`.
size_t end_of_token(const Chunk& chunk, size_t index);

}  // namespace relabel
