// Cutting the body into blocks on whitespace, scanning them, and turning bad tokens
// into Failures that name the line.
#include "body_reader.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "failure.h"

namespace relabel {

namespace {

// Non-whitespace byte placed after the scanned text so the scanner needs no bounds checks.
constexpr char kEndMark = 'x';

// Bytes of a long token kept for its message: one more than a message shows, so that
// it still shows as cut.
constexpr size_t kHeadBytes = 64;

// Digits of the largest id, 9223372036854775807.
constexpr size_t kMaxIdDigits = 19;

}  // namespace

IdBlock::IdBlock(size_t capacity)
    : text_capacity(capacity),
      // Zeroed once, so the scanner's reads past the text never see undefined bytes.
      text(std::make_unique<char[]>(capacity + 2 + kScanPadding)),
      id_storage(std::make_unique_for_overwrite<unsigned char[]>((capacity / 2 + 1) * sizeof(int64_t))) {}

BodyReader::BodyReader(InputReader& input, uint64_t tokens_wanted, uint64_t first_line)
    : input_(input), tokens_left_(tokens_wanted), next_line_(first_line) {}

void BodyReader::fail_token(uint64_t line, TokenError error, std::string_view token) const {
  const char* what = error == TokenError::invalid ? "invalid id " : "id out of 64-bit range ";
  fail_at(input_.name(), line, what + display_text(token));
}

// A block that is one unfinished token fills the whole buffer. Leading zeros are the
// only way a valid id gets that long: drop them and go on. A byte that is no digit makes
// it invalid at once; too many digits make it out of range, unless a byte further on is
// no digit, so the rest is still read, standing for the digits kept so far (their value
// no longer matters).
size_t BodyReader::shorten_long_token(const IdBlock& block) {
  char* text = block.text.get();
  size_t size = block.text_capacity;
  if (long_token_head_.empty()) long_token_head_.assign(text, std::min(size, kHeadBytes));
  size_t sign = (text[0] == '-' || text[0] == '+') ? 1 : 0;
  size_t zeros = sign;
  while (zeros < size && text[zeros] == '0') ++zeros;
  if (!std::all_of(text + zeros, text + size, [](char c) { return c >= '0' && c <= '9'; }))
    fail_token(block.first_line, TokenError::invalid, long_token_head_);
  if (size - zeros > kMaxIdDigits) {
    std::fill(text + sign, text + sign + kMaxIdDigits + 1, '9');
    return sign + kMaxIdDigits + 1;
  }
  // Keep one zero so "000...0" stays the id 0.
  size_t keep_from = zeros == size ? size - 1 : zeros;
  std::copy(text + keep_from, text + size, text + sign);
  return sign + (size - keep_from);
}

size_t BodyReader::fill_text(IdBlock& block) {
  char* text = block.text.get();
  size_t size = 0;
  size_t searched = 0;
  for (;;) {
    size_t n = input_.read(text + size, block.text_capacity - size);
    if (n == 0) {
      at_end_ = true;
      if (size == 0) return 0;
      text[size++] = '\n';  // the last token ends at the end of the input
      return size;
    }
    size += n;
    for (size_t i = size; i > searched; --i) {
      if (is_token_space(text[i - 1])) {
        input_.unread(text + i, size - i);
        return i;
      }
    }
    searched = size;
    if (size == block.text_capacity) size = searched = shorten_long_token(block);
  }
}

bool BodyReader::next(IdBlock& block) {
  block.id_count = 0;
  block.text_size = 0;
  block.bad_token = nullptr;
  if (tokens_left_ == 0 || at_end_) return false;
  block.first_line = next_line_;
  long_token_head_.clear();
  size_t size = fill_text(block);
  if (size == 0) return false;
  char* text = block.text.get();
  char saved = text[size];
  text[size] = kEndMark;
  const size_t wanted = static_cast<size_t>(std::min<uint64_t>(tokens_left_, size));
  ScanResult scan;
  if (!wide_) {
    scan = scan_ids(text, text + size, block.ids<int32_t>(), wanted);
    if (scan.needs_64_bits) {
      // From here on ids are 64-bit: those of this block so far are widened in place,
      // last first, so that none is overwritten before it is read.
      wide_ = true;
      for (size_t i = scan.tokens; i-- > 0;) {
        int32_t narrow;
        std::memcpy(&narrow, block.ids<int32_t>() + i, sizeof narrow);
        const int64_t id = narrow;
        std::memcpy(block.ids<int64_t>() + i, &id, sizeof id);
      }
      ScanResult rest = scan_ids(scan.stop, text + size, block.ids<int64_t>() + scan.tokens, wanted - scan.tokens);
      rest.tokens += scan.tokens;
      rest.lines += scan.lines;
      scan = rest;
    }
  } else {
    scan = scan_ids(text, text + size, block.ids<int64_t>(), wanted);
  }
  text[size] = saved;
  block.wide = wide_;
  block.text_size = size;
  block.id_count = scan.tokens;
  tokens_left_ -= scan.tokens;
  next_line_ += scan.lines;  // the whole text, unless no block follows
  if (scan.error != TokenError::none) {
    // A token that began in an earlier block shows as the file has it.
    std::string_view token = scan.stop == text && !long_token_head_.empty()
                                 ? std::string_view(long_token_head_)
                                 : std::string_view(scan.stop, scan.bad_end - scan.stop);
    try {
      fail_token(block.first_line + scan.lines, scan.error, token);
    } catch (const Failure&) {
      block.bad_token = std::current_exception();
    }
    at_end_ = true;  // nothing after a bad token is read
  }
  return true;
}

uint64_t line_of_id(const IdBlock& block, size_t index) {
  const char* text = block.text.get();
  std::vector<int64_t> scratch(index + 1);
  // The block scanned cleanly up to that id once, so scanning it again cannot fail; the
  // scan stops right after the id, having counted the line feeds before it.
  std::string copy(text, block.text_size);
  copy += kEndMark;
  copy.append(kScanPadding, '\0');
  ScanResult scan = scan_ids(copy.data(), copy.data() + block.text_size, scratch.data(), index + 1);
  return block.first_line + scan.lines;
}

}  // namespace relabel
