// The body's token rule, written for speed: one table lookup per separator byte and a
// saturating multiply-add per digit. Used by the body reader.
#include "token_scanner.h"

#include <array>

namespace relabel {

namespace {

constexpr std::array<bool, 256> make_space_table() {
  std::array<bool, 256> table{};
  for (unsigned char c : {' ', '\t', '\n', '\r', '\v', '\f'}) table[c] = true;
  return table;
}
constexpr std::array<bool, 256> kSpace = make_space_table();

// One more than the largest magnitude a 32-bit id can have; digits saturate here.
constexpr uint64_t kCap = uint64_t{1} << 31 | 1;

}  // namespace

bool is_token_space(char c) { return kSpace[static_cast<unsigned char>(c)]; }

ScanResult scan_ids(const char* begin, const char* end, int32_t* out, size_t max_tokens) {
  auto p = reinterpret_cast<const unsigned char*>(begin);
  auto last = reinterpret_cast<const unsigned char*>(end);
  size_t n = 0;
  ScanResult result;
  while (n < max_tokens) {
    while (kSpace[*p]) ++p;
    if (p == last) break;
    const unsigned char* token = p;
    bool negative = *p == '-';
    p += (*p == '-') | (*p == '+');
    const unsigned char* digits = p;
    uint64_t magnitude = 0;
    for (unsigned d; (d = unsigned(*p) - '0') < 10; ++p) {
      magnitude = magnitude * 10 + d;
      magnitude = magnitude > kCap ? kCap : magnitude;
    }
    if (p == digits || !kSpace[*p]) {
      while (!kSpace[*p]) ++p;
      result.error = TokenError::invalid;
    } else if (magnitude > uint64_t{INT32_MAX} + negative) {
      result.error = TokenError::out_of_range;
    }
    if (result.error != TokenError::none) {
      result.tokens = n;
      result.stop = reinterpret_cast<const char*>(token);
      result.bad_end = reinterpret_cast<const char*>(p);
      return result;
    }
    out[n++] = static_cast<int32_t>(negative ? 0 - magnitude : magnitude);
  }
  result.tokens = n;
  result.stop = reinterpret_cast<const char*>(p);
  return result;
}

}  // namespace relabel
