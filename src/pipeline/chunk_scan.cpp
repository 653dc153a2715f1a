// Scanning a chunk's text into ids, and finding the place of a token again for a message
// or for the input's check.
#include "pipeline/chunk_scan.h"

#include <cstring>
#include <vector>

#include "text/token_grammar.h"

namespace relabel {

void scan_chunk(Chunk& chunk) {
  char* text = chunk.text.data();
  const size_t size = chunk.text_size;
  chunk.text.mark_end(size);
  chunk.wide = false;
  chunk.error = TokenError::none;
  chunk.bad_token.clear();
  ScanResult scan = scan_ids(text, text + size, chunk.ids<int32_t>(), size);
  if (scan.needs_64_bits) {
    // From here on the chunk's ids are 64-bit: those so far are widened in place, last
    // first, so that none is overwritten before it is read.
    chunk.wide = true;
    for (size_t i = scan.tokens; i-- > 0;) {
      int32_t narrow;
      std::memcpy(&narrow, chunk.ids<int32_t>() + i, sizeof narrow);
      const int64_t id = narrow;
      std::memcpy(chunk.ids<int64_t>() + i, &id, sizeof id);
    }
    ScanResult rest = scan_ids(scan.stop, text + size, chunk.ids<int64_t>() + scan.tokens, size);
    rest.tally = join_tallies(scan.tally, scan.lines, scan.tokens, rest.tally, rest.lines);
    rest.tokens += scan.tokens;
    rest.lines += scan.lines;
    scan = rest;
  }
  chunk.id_count = scan.tokens;
  chunk.lines = scan.lines;
  chunk.line_tally = scan.tally;
  if (scan.error != TokenError::none) {
    chunk.error = scan.error;
    chunk.error_line = scan.lines;
    // A token that began before this chunk shows as the file has it; an out-of-range one
    // by its significant digits, which may lie far beyond its first bytes.
    const bool long_token = scan.stop == text && !chunk.long_token_head.empty();
    const std::string scanned(scan.stop, scan.bad_end);
    chunk.bad_token_zeros = 0;
    if (scan.error == TokenError::out_of_range && long_token) {
      chunk.bad_token = chunk.long_token_digits.empty() ? scanned : chunk.long_token_digits;
      // The digits this last piece adds after the cutter's placeholder, as far as shown.
      const size_t placeholder = kOutOfRangePlaceholder + (token_grammar::is_sign(scanned[0]) ? 1 : 0);
      if (!chunk.long_token_digits.empty() && chunk.bad_token.size() < kLongTokenShown && scanned.size() > placeholder)
        chunk.bad_token += scanned.substr(placeholder, kLongTokenShown - chunk.bad_token.size());
      chunk.bad_token_zeros = chunk.long_token_zeros;
    } else {
      chunk.bad_token = long_token ? chunk.long_token_head : scanned;
    }
  }
}

uint64_t line_feeds_before_id(const Chunk& chunk, size_t index) {
  // The chunk scanned cleanly up to that id once, so scanning it again cannot fail; the
  // scan stops right after the id, having counted the line feeds before it.
  std::vector<int64_t> scratch(index + 1);
  ScanResult scan = scan_ids(chunk.text.data(), chunk.text.data() + chunk.text_size, scratch.data(), index + 1);
  return scan.lines;
}

TokenPlace place_of_token(const Chunk& chunk, size_t index) {
  // Only on the way to a message: plainly, byte by byte.
  TokenPlace place;
  size_t tokens = 0;
  const char* text = chunk.text.data();
  for (size_t i = 0; i < chunk.text_size; ++i) {
    if (text[i] == '\n') {
      ++place.line_feeds;
      place.before_on_line = 0;
    } else if (!token_grammar::is_space(text[i]) && (i == 0 || token_grammar::is_space(text[i - 1]))) {
      if (tokens++ == index) return place;
      ++place.before_on_line;
    }
  }
  return place;
}

size_t end_of_token(const Chunk& chunk, size_t index) {
  // Once a run, for its last pair: plainly, byte by byte. A chunk's text ends on
  // whitespace, so every token ends before it.
  const char* text = chunk.text.data();
  size_t tokens = 0;
  for (size_t i = 0; i + 1 < chunk.text_size; ++i)
    if (!token_grammar::is_space(text[i]) && token_grammar::is_space(text[i + 1]) && tokens++ == index) return i + 1;
  return chunk.text_size;
}

uint64_t input_used_through_token(const Chunk& chunk, size_t index) {
  // The text after the token is the input's as it is.
  return chunk.input_end - (chunk.text_size - end_of_token(chunk, index)) + 1;
}

NextToken next_token_after(std::string_view text, size_t from) {
  NextToken next;
  for (size_t i = from; i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++next.line_feeds;
    } else if (!token_grammar::is_space(text[i])) {
      next.found = true;
      break;
    }
  }
  return next;
}

}  // namespace relabel
