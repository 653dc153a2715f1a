// The body's token rule, written for speed: one table lookup per separator byte, and
// the digits of a token found and converted eight bytes at a time (all but digits 9 to
// 11, which a 32-bit id reaches one by one).
#include "token_scanner.h"

#include <array>
#include <bit>
#include <cstring>
#include <limits>

#include "token_grammar.h"

namespace relabel {

namespace {

static_assert(std::endian::native == std::endian::little, "digits are read eight bytes at a time, first byte lowest");

using token_grammar::kSpace;

// One more than the largest magnitude a 64-bit id can have; digits saturate here.
constexpr uint64_t kCap = uint64_t{1} << 63 | 1;
// Beyond this, one more digit could carry the magnitude past the cap.
constexpr uint64_t kLastSafe = (kCap - 9) / 10;

constexpr uint64_t kPowersOfTen[9] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000};

constexpr uint64_t kBytes(uint8_t b) { return 0x0101010101010101ull * b; }

// Number of leading digit bytes (0 to 8) of `chars`, bytes in memory order; digits
// become their values in `values`. A byte is a digit when (byte ^ '0') < 10: adding
// 0x76 sets the high bit of every other byte. Carries only run towards later bytes,
// so the first non-digit is always found.
inline size_t digit_run(uint64_t chars, uint64_t& values) {
  values = chars ^ kBytes('0');
  uint64_t not_digit = ((values + kBytes(0x76)) | values) & kBytes(0x80);
  return not_digit ? static_cast<size_t>(std::countr_zero(not_digit)) >> 3 : 8;
}

// Value of the first `length` (1 to 8) digit values in `values`, first digit lowest.
inline uint64_t eight_digits(uint64_t values, size_t length) {
  uint64_t v = values << (64 - 8 * length);  // drops what follows; leading zeros fill in
  v = (v * (10 * 256 + 1)) >> 8 & 0x00FF00FF00FF00FFull;
  v = (v * (100 * 65536 + 1)) >> 16 & 0x0000FFFF0000FFFFull;
  return (v * (10000ull * (uint64_t{1} << 32) + 1)) >> 32;
}

}  // namespace

LineTally join_tallies(const LineTally& a, uint64_t a_lines, size_t a_ids, const LineTally& b, uint64_t b_lines) {
  LineTally joined = b_lines == 0 ? a : b;
  if (a_lines == 0) {
    joined.head = a.head + b.head;
    if (b_lines == 0) joined.tail = joined.head;
    if (joined.odd_line != LineTally::kNoLine) joined.odd_first += a_ids;
  } else if (b_lines == 0) {
    joined.tail = a.tail + b.head;
  } else {
    joined.head = a.head;
    joined.tail = b.tail;
    const size_t middle = a.tail + b.head;  // the line a's last line feed begins
    if (a.odd_line != LineTally::kNoLine) {
      joined.odd_line = a.odd_line, joined.odd_first = a.odd_first, joined.odd_ids = a.odd_ids;
    } else if (middle != 0 && middle != 2) {
      joined.odd_line = a_lines, joined.odd_first = a_ids - a.tail, joined.odd_ids = middle;
    } else if (b.odd_line != LineTally::kNoLine) {
      joined.odd_line = a_lines + b.odd_line, joined.odd_first = a_ids + b.odd_first, joined.odd_ids = b.odd_ids;
    }
  }
  return joined;
}

template <typename Id>
ScanResult scan_ids(const char* begin, const char* end, Id* out, size_t max_tokens) {
  auto p = reinterpret_cast<const unsigned char*>(begin);
  auto last = reinterpret_cast<const unsigned char*>(end);
  size_t n = 0;
  ScanResult result;
  uint64_t lines = 0;
  // Index of the first id of the line the last id is on; for the first line, which may
  // go on from the text before, a value that no line of two ids matches.
  constexpr size_t kFirstLine = SIZE_MAX / 2;
  size_t line_start = kFirstLine;
  // The tally of the text up to here, its last line still open.
  auto tally = [&] {
    if (lines == 0) result.tally.head = n;
    result.tally.tail = lines == 0 ? n : n - line_start;
    return result.tally;
  };
  while (n < max_tokens) {
    for (unsigned char c; kSpace[c = *p]; ++p) {
      if (c != '\n') continue;
      // A line ends: once per line, one comparison in the usual case.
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
    if (p == last) break;
    const unsigned char* token = p;
    bool negative = *p == '-';
    p += (*p == '-') | (*p == '+');
    const unsigned char* digits = p;
    uint64_t chars, values;
    std::memcpy(&chars, p, 8);
    size_t length = digit_run(chars, values);
    uint64_t magnitude = length ? eight_digits(values, length) : 0;
    p += length;
    if (length == 8) {
      // Digits 9 to 11 one at a time: a 32-bit id has at most ten.
      size_t extra = 0;
      for (unsigned d; extra < 3 && (d = unsigned(*p) - '0') < 10; ++p, ++extra) magnitude = magnitude * 10 + d;
      if (extra == 3) {
        // Digits 12 to 19 eight at a time: below 10^19, nothing overflows yet. A longer
        // token is out of range unless it starts with zeros: digit by digit, saturating.
        std::memcpy(&chars, p, 8);
        length = digit_run(chars, values);
        if (length) magnitude = magnitude * kPowersOfTen[length] + eight_digits(values, length);
        p += length;
        if (length == 8) {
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
      result.tokens = n;
      result.lines = lines;
      result.tally = tally();
      result.stop = reinterpret_cast<const char*>(token);
      if (result.error != TokenError::none) result.bad_end = reinterpret_cast<const char*>(p);
      return result;
    }
    out[n++] = static_cast<Id>(static_cast<int64_t>(negative ? 0 - magnitude : magnitude));
  }
  result.tokens = n;
  result.lines = lines;
  result.tally = tally();
  result.stop = reinterpret_cast<const char*>(p);
  return result;
}

template ScanResult scan_ids(const char*, const char*, int32_t*, size_t);
template ScanResult scan_ids(const char*, const char*, int64_t*, size_t);

}  // namespace relabel
