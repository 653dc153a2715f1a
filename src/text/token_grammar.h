// The body's token grammar, in one place: a token is a run of bytes other than the six
// whitespace bytes below; a valid token is a whole decimal integer in the signed 64-bit
// range (an optional sign, then digits). The scanner follows it at speed, the chunk
// cutter when a token is longer than a chunk; the count line reads its counts with the
// same whitespace, sign and digits.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace relabel::token_grammar {

constexpr std::array<bool, 256> make_space_table() {
  std::array<bool, 256> table{};
  for (char c : {' ', '\t', '\n', '\r', '\v', '\f'}) table[static_cast<unsigned char>(c)] = true;
  return table;
}
inline constexpr std::array<bool, 256> kSpace = make_space_table();

inline bool is_space(char c) { return kSpace[static_cast<unsigned char>(c)]; }
inline bool is_sign(char c) { return c == '-' || c == '+'; }
inline bool is_digit(char c) { return c >= '0' && c <= '9'; }

// At most how many tokens `bytes` of text hold: a token takes at least two bytes with
// its separator, the last one at least one.
constexpr uint64_t most_tokens(uint64_t bytes) { return bytes / 2 + 1; }

// Digits of the largest magnitude, 9223372036854775808 (that of the smallest id).
inline constexpr size_t kMaxDigits = 19;

}  // namespace relabel::token_grammar
