// Cutting the body into blocks on whitespace, scanning them, and turning bad tokens
// into Failures that name the line.
#include "body_reader.h"

#include <algorithm>
#include <string>
#include <vector>

#include "failure.h"
#include "token_scanner.h"

namespace relabel {

namespace {

// Non-whitespace byte placed after the scanned text so the scanner needs no bounds checks.
constexpr char kEndMark = 'x';

[[noreturn]] void fail_token(const std::string& file, uint64_t line, TokenError error,
                             std::string_view token) {
  const char* what = error == TokenError::invalid ? "invalid id " : "id out of range ";
  fail_at(file, line, what + display_text(token));
}

// A block that is one unfinished token fills the whole buffer. Leading zeros are the
// only way a valid id gets that long: drop them and go on; anything else is bad.
size_t shorten_long_token(const std::string& file, const IdBlock& block) {
  char* text = block.text.get();
  size_t size = block.text_capacity;
  size_t sign = (text[0] == '-' || text[0] == '+') ? 1 : 0;
  size_t zeros = sign;
  while (zeros < size && text[zeros] == '0') ++zeros;
  bool digits_only = std::all_of(text + zeros, text + size, [](char c) { return c >= '0' && c <= '9'; });
  if (!digits_only || size - zeros > 10) {
    std::string_view token(text, size);
    fail_token(file, block.first_line, digits_only ? TokenError::out_of_range : TokenError::invalid, token);
  }
  // Keep one zero so "000...0" stays the id 0.
  size_t keep_from = zeros == size ? size - 1 : zeros;
  std::copy(text + keep_from, text + size, text + sign);
  return sign + (size - keep_from);
}

}  // namespace

IdBlock::IdBlock(size_t capacity)
    : text_capacity(capacity),
      // Zeroed once, so the scanner's reads past the text never see undefined bytes.
      text(std::make_unique<char[]>(capacity + 2 + kScanPadding)),
      ids(std::make_unique_for_overwrite<int32_t[]>(capacity / 2 + 1)) {}

BodyReader::BodyReader(InputReader& input, uint64_t tokens_wanted, uint64_t first_line)
    : input_(input), tokens_left_(tokens_wanted), next_line_(first_line) {}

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
    if (size == block.text_capacity) size = searched = shorten_long_token(input_.name(), block);
  }
}

bool BodyReader::next(IdBlock& block) {
  block.id_count = 0;
  block.text_size = 0;
  if (tokens_left_ == 0 || at_end_) return false;
  block.first_line = next_line_;
  size_t size = fill_text(block);
  if (size == 0) return false;
  char* text = block.text.get();
  char saved = text[size];
  text[size] = kEndMark;
  ScanResult scan = scan_ids(text, text + size, block.ids.get(),
                             static_cast<size_t>(std::min<uint64_t>(tokens_left_, size)));
  text[size] = saved;
  if (scan.error != TokenError::none) {
    uint64_t line = block.first_line + scan.lines;
    fail_token(input_.name(), line, scan.error, std::string_view(scan.stop, scan.bad_end - scan.stop));
  }
  block.text_size = size;
  block.id_count = scan.tokens;
  tokens_left_ -= scan.tokens;
  next_line_ += scan.lines;  // the whole text, unless no block follows
  return true;
}

uint64_t line_of_id(const IdBlock& block, size_t index) {
  const char* text = block.text.get();
  std::vector<int32_t> scratch(index + 1);
  // The block scanned cleanly once, so scanning it again up to that id cannot fail; the
  // scan stops right after the id, having counted the line feeds before it.
  std::string copy(text, block.text_size);
  copy += kEndMark;
  copy.append(kScanPadding, '\0');
  ScanResult scan = scan_ids(copy.data(), copy.data() + block.text_size, scratch.data(), index + 1);
  return block.first_line + scan.lines;
}

}  // namespace relabel
