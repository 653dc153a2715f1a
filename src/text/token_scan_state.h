// The scanner's steps, shared by its two loops (token_scanner.cpp): one token read and
// stored, one line feed passed, the result made. The word-at-a-time loop finds tokens
// byte by byte; the vector loop (token_scanner_vector.cpp) from separator masks, so
// that one token's reading does not wait for the one before. Internal to the scanner.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>

#include "platform/compiler.h"
#include "text/token_grammar.h"
#include "text/scan_result.h"

namespace relabel::scan_state {

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "digits are read eight bytes at a time, first byte lowest");

using token_grammar::kSpace;

// One more than the largest magnitude a 64-bit id can have; digits saturate here.
inline constexpr uint64_t kCap = uint64_t{1} << 63 | 1;
// Beyond this, one more digit could carry the magnitude past the cap.
inline constexpr uint64_t kLastSafe = (kCap - 9) / 10;

inline constexpr uint64_t kPowersOfTen[9] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000};

constexpr uint64_t bytes_of(uint8_t b) { return 0x0101010101010101ull * b; }

// Number of leading digit bytes (0 to 8) of `chars`, bytes in memory order; digits
// become their values in `values`. A byte is a digit when (byte ^ '0') < 10: adding
// 0x76 sets the high bit of every other byte. Carries only run towards later bytes,
// so the first non-digit is always found.
RELABEL_ALWAYS_INLINE inline size_t digit_run(uint64_t chars, uint64_t& values) {
  values = chars ^ bytes_of('0');
  const uint64_t not_digit = ((values + bytes_of(0x76)) | values) & bytes_of(0x80);
  // The builtin, not std::countr_zero: nothing here may become an out-of-line function
  // shared with code built for other processors.
  return not_digit ? static_cast<size_t>(__builtin_ctzll(not_digit)) >> 3 : 8;
}

// Value of the first `length` (1 to 8) digit values in `values`, first digit lowest.
RELABEL_ALWAYS_INLINE inline uint64_t eight_digits(uint64_t values, size_t length) {
  uint64_t v = values << (64 - 8 * length);  // drops what follows; leading zeros fill in
  v = (v * (10 * 256 + 1)) >> 8 & 0x00FF00FF00FF00FFull;
  v = (v * (100 * 65536 + 1)) >> 16 & 0x0000FFFF0000FFFFull;
  return (v * (10000ull * (uint64_t{1} << 32) + 1)) >> 32;
}

// The scan so far: ids stored, line feeds passed, how ids fall on lines.
template <typename Id>
struct ScanState {
  // Index of the first id of the line the last id is on; for the first line, which may
  // go on from the text before, a value that no line of two ids matches.
  static constexpr size_t kFirstLine = SIZE_MAX / 2;

  explicit ScanState(Id* ids) : out(ids) {}

  Id* out;
  size_t n = 0;
  uint64_t lines = 0;
  size_t line_start = kFirstLine;
  ScanResult result;

  // A line feed is passed: once per line, one comparison in the usual case.
  RELABEL_ALWAYS_INLINE void line_feed() {
    if (n - line_start != 2) [[unlikely]] {
      if (lines == 0) {
        result.tally.head = n;
      } else if (n != line_start && result.tally.odd_line == LineTally::kNoLine) {
        result.tally.odd_line = lines;
        result.tally.odd_first = line_start;
        result.tally.odd_ids = n - line_start;
      }
    }
    ++lines;
    line_start = n;
  }

  // `count` (at least one) line feeds with no id between them: all but the first end
  // empty lines, which tell nothing.
  RELABEL_ALWAYS_INLINE void line_feeds(uint64_t count) {
    line_feed();
    lines += count - 1;
  }

  // The tally of the text up to here, its last line still open.
  LineTally tally() {
    if (lines == 0) result.tally.head = n;
    result.tally.tail = lines == 0 ? n : n - line_start;
    return result.tally;
  }

  // The result, the scan having stopped at `stop`.
  ScanResult finish(const unsigned char* stop) {
    result.tokens = n;
    result.lines = lines;
    result.tally = tally();
    result.stop = reinterpret_cast<const char*>(stop);
    return result;
  }

  // Reads the token at `p` (not whitespace) and stores its id; returns the token's end,
  // or nullptr when it stops the scan (a bad token, or an id too wide for Id): then the
  // result is made.
  RELABEL_ALWAYS_INLINE const unsigned char* token(const unsigned char* p) {
    const unsigned char* token = p;
    const bool negative = *p == '-';
    p += (*p == '-') | (*p == '+');
    const unsigned char* digits = p;
    uint64_t chars, values;
    std::memcpy(&chars, p, 8);
    size_t length = digit_run(chars, values);
    uint64_t magnitude = length ? eight_digits(values, length) : 0;
    p += length;
    if (length == 8) {
      // Digits 9 to 16 eight at a time, then 17 to 19: below 10^19, nothing overflows. A
      // longer token is out of range unless it starts with zeros: digit by digit from the
      // 17th, saturating.
      std::memcpy(&chars, p, 8);
      length = digit_run(chars, values);
      if (length) magnitude = magnitude * kPowersOfTen[length] + eight_digits(values, length);
      p += length;
      if (length == 8) {
        std::memcpy(&chars, p, 8);
        length = digit_run(chars, values);
        if (length <= 3) {
          if (length) magnitude = magnitude * kPowersOfTen[length] + eight_digits(values, length);
          p += length;
        } else {
          for (unsigned d; (d = unsigned(*p) - '0') < 10; ++p)
            magnitude = magnitude > kLastSafe ? kCap : magnitude * 10 + d;
        }
      }
    }
    // One comparison per token on the common path: the output type's own limit.
    constexpr uint64_t kLimit = static_cast<uint64_t>(std::numeric_limits<Id>::max());
    if (p == digits || !kSpace[*p] || magnitude > kLimit + negative) [[unlikely]] {
      if (p == digits || !kSpace[*p]) {
        while (!kSpace[*p]) ++p;
        result.error = TokenError::invalid;
      } else if (magnitude > uint64_t{INT64_MAX} + negative) {
        result.error = TokenError::out_of_range;
      } else {
        result.needs_64_bits = true;  // a valid id, only too wide for 32-bit output
      }
      finish(token);
      if (result.error != TokenError::none) result.bad_end = reinterpret_cast<const char*>(p);
      return nullptr;
    }
    out[n++] = static_cast<Id>(static_cast<int64_t>(negative ? 0 - magnitude : magnitude));
    return p;
  }
};

// The word-at-a-time loop, from `p` on: separators byte by byte, tokens as above.
template <typename Id>
RELABEL_ALWAYS_INLINE inline ScanResult scan_words(ScanState<Id>& scan, const unsigned char* p,
                                                    const unsigned char* last, size_t max_tokens) {
  while (scan.n < max_tokens) {
    for (unsigned char c; kSpace[c = *p]; ++p)
      if (c == '\n') scan.line_feed();
    if (p == last) break;
    p = scan.token(p);
    if (!p) [[unlikely]]
      return scan.result;
  }
  return scan.finish(p);
}

}  // namespace relabel::scan_state
