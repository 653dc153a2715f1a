// Cutting on whitespace, and shortening tokens longer than a chunk.
#include "pipeline/chunk_cutter.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "failure.h"
#include "text/token_grammar.h"
#include "text/token_scanner.h"

namespace relabel {

static_assert(kOutOfRangePlaceholder == token_grammar::kMaxDigits + 1);

// A chunk that is one unfinished token fills the whole text. Leading zeros are the only
// way a valid id gets that long: they are dropped and reading goes on. A byte that is no
// digit makes the token invalid: it becomes the one byte "x", and the chunk ends there,
// as nothing after a bad token is read. Too many digits make it out of range, unless a
// byte further on is no digit, so the rest is still read, standing for the digits kept so
// far (their value no longer matters). The scanner then finds what the token is.
size_t ChunkCutter::shorten_long_token(Chunk& chunk) {
  namespace grammar = token_grammar;
  char* text = chunk.text.data();
  const size_t size = chunk.text.capacity();
  if (chunk.long_token_head.empty()) chunk.long_token_head.assign(text, std::min(size, kLongTokenShown));
  const size_t sign = grammar::is_sign(text[0]) ? 1 : 0;
  size_t zeros = sign;
  while (zeros < size && text[zeros] == '0') ++zeros;
  if (!std::all_of(text + zeros, text + size, grammar::is_digit)) {
    text[0] = 'x';
    text[1] = '\n';
    at_end_ = true;
    return 2;
  }
  if (size - zeros > grammar::kMaxDigits) {
    // The significant digits, for the message, as far as a message shows them: from here,
    // and after the placeholder from the pieces that follow.
    const size_t from = chunk.long_token_digits.empty() ? zeros : kOutOfRangePlaceholder + sign;
    if (chunk.long_token_digits.empty()) {
      chunk.long_token_zeros += zeros - sign;
      if (sign) chunk.long_token_digits.push_back(text[0]);
    }
    if (chunk.long_token_digits.size() < kLongTokenShown)
      chunk.long_token_digits.append(text + from, std::min(size - from, kLongTokenShown - chunk.long_token_digits.size()));
    std::fill(text + sign, text + sign + kOutOfRangePlaceholder, '9');
    return sign + kOutOfRangePlaceholder;
  }
  // Keep one zero so "000...0" stays the id 0.
  const size_t keep_from = zeros == size ? size - 1 : zeros;
  chunk.long_token_zeros += keep_from - sign;
  std::copy(text + keep_from, text + size, text + sign);
  return sign + (size - keep_from);
}

// Counts the tokens that end in text[counted_, size) (a whitespace after a token; a chunk's
// text starts after one); where the last token wanted ends, the place after its
// whitespace, else 0.
size_t ChunkCutter::end_of_ids_wanted(const char* text, size_t size) {
  if (const size_t end = find_token_end(text, std::max<size_t>(counted_, 1), size, tokens_ended_, ids_wanted_))
    return end;
  counted_ = size;
  return 0;
}

// Ends the chunk at `end` of its `size` bytes of text: the bytes after stay for the next.
bool ChunkCutter::end_chunk(Chunk& chunk, size_t end, size_t size) {
  rest_.assign(chunk.text.data() + end, size - end);
  chunk.text_size = end;
  chunk.input_end = input_.text_offset() - rest_.size();
  return true;
}

// A whole chunk waits for more text than a read gives, and the read met a fault: the
// text before it goes on first, as it would have in a chunk of its own, and the fault
// with the next chunk.
bool ChunkCutter::end_chunk_before_fault(Chunk& chunk, size_t size) {
  const char* text = chunk.text.data();
  if (!whole_chunks_ || size == 0) throw;
  fault_ = std::current_exception();
  const char* last = text + size;
  while (last > text && !token_grammar::is_space(last[-1])) --last;
  if (last == text) std::rethrow_exception(std::exchange(fault_, nullptr));
  return end_chunk(chunk, static_cast<size_t>(last - text), size);
}

bool ChunkCutter::cut(Chunk& chunk) {
  if (fault_) std::rethrow_exception(std::exchange(fault_, nullptr));
  chunk.long_token_head.clear();
  chunk.long_token_digits.clear();
  chunk.long_token_zeros = 0;
  chunk.text_size = 0;
  if (at_end_) return false;
  char* text = chunk.text.data();
  const size_t capacity = chunk.text.capacity();
  size_t size = rest_.size();  // less than a chunk: it followed a whitespace
  std::memcpy(text, rest_.data(), size);
  rest_.clear();
  size_t searched = 0;
  counted_ = 0;  // the bytes kept begin no token's end: they hold no whitespace
  for (;;) {
    if (size == capacity) {  // one unfinished token fills the chunk
      size = searched = counted_ = shorten_long_token(chunk);
      if (at_end_) break;
    } else {
      size_t n;
      try {
        n = input_.read(text + size, capacity - size);
      } catch (const Failure&) {
        return end_chunk_before_fault(chunk, size);
      }
      if (n == 0) {
        at_end_ = true;
        if (size == 0) return false;
        text[size++] = '\n';  // the last token ends at the end of the input
        break;
      }
      size += n;
      if (whole_chunks_) {
        if (const size_t end = end_of_ids_wanted(text, size)) {
          at_end_ = true;  // no text after it is wanted
          return end_chunk(chunk, end, size);
        }
        if (size < capacity) continue;
      }
    }
    for (size_t i = size; i > searched; --i) {
      if (token_grammar::is_space(text[i - 1])) return end_chunk(chunk, i, size);
    }
    searched = size;
  }
  // The input has ended, or nothing after a bad long token is read: the line feed that
  // ends the text stands one past the input's text.
  chunk.text_size = size;
  chunk.input_end = input_.text_offset() + 1;
  return true;
}

std::string_view ChunkCutter::unread(size_t most) {
  if (input_.size_bound() == 0) return rest_;
  auto token_in = [](const char* text, size_t size) {
    return std::any_of(text, text + size, [](char c) { return !token_grammar::is_space(c); });
  };
  // What is held is looked at once, then each piece read once, as it comes.
  bool found = token_in(rest_.data(), rest_.size());
  char piece[4096];
  for (size_t read = 0; read < most && !found;) {
    size_t n = 0;
    try {
      n = input_.read(piece, sizeof piece);
    } catch (const Failure&) {
      break;  // text after the last pair is not needed: a fault there is not the run's
    }
    if (n == 0) break;
    rest_.append(piece, n);
    read += n;
    found = token_in(piece, n);
  }
  return rest_;
}

void ChunkCutter::check_used(uint64_t used_end) {
  at_end_ = true;
  input_.check_used(used_end);
}

}  // namespace relabel
