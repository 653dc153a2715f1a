// Decimal text of 32- and 64-bit integers, eight digits at a time: the edge phase
// formats two numbers per record line, tens of millions of times per file. Same text as
// std::to_chars. Used by the record format; tested against std::to_chars.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

namespace relabel {

// Bytes write_decimal may store at its destination (it stores whole 8-byte words).
inline constexpr size_t kDecimalWriteSpan = 24;

namespace decimal_detail {

static_assert(std::endian::native == std::endian::little, "digits are stored eight bytes at a time, first byte lowest");

constexpr uint64_t bytes(uint8_t b) { return 0x0101010101010101ull * b; }

// The eight decimal digits of v < 10^8 as byte values 0..9, first digit in the lowest
// byte: split into two 4-digit halves, each into 2-digit quarters, each into digits,
// with multiply-shift division applied to all lanes at once.
inline uint64_t eight_digit_values(uint32_t v) {
  uint64_t x = (v / 10000) | (uint64_t{v % 10000} << 32);
  uint64_t q = ((x * 10486) >> 20) & 0x0000007F0000007Full;  // lane / 100
  x = q | ((x - q * 100) << 16);
  q = ((x * 103) >> 10) & 0x000F000F000F000Full;  // lane / 10
  return q | ((x - q * 10) << 8);
}

inline void store8(char* p, uint64_t x) { std::memcpy(p, &x, 8); }

}  // namespace decimal_detail

// The decimal text of a 32-bit value in two words, first byte lowest, and its length (1
// to 10 bytes): for a writer that stores the same text again and again from registers.
struct DecimalWords {
  uint64_t low;
  uint64_t high;  // bytes 9 and 10, or zero
  size_t size;
};

inline DecimalWords decimal_words(uint32_t v) {
  using decimal_detail::bytes;
  using decimal_detail::eight_digit_values;
  if (v < 100000000) {
    const uint64_t digits = eight_digit_values(v);
    // Leading zero digits are the low zero bytes; v = 0 keeps one digit.
    const size_t skip = v == 0 ? 7 : static_cast<size_t>(std::countr_zero(digits)) >> 3;
    return {(digits + bytes('0')) >> (8 * skip), 0, 8 - skip};
  }
  const uint32_t high = v / 100000000;  // 1 to 42
  const uint64_t rest = eight_digit_values(v % 100000000) + bytes('0');
  if (high < 10) return {uint64_t{'0' + high} | rest << 8, rest >> 56, 9};
  const uint64_t lead = uint64_t{'0' + high / 10} | uint64_t{'0' + high % 10} << 8;
  return {lead | rest << 16, rest >> 48, 10};
}

namespace decimal_detail {

inline char* write_unsigned(char* p, uint32_t v) {
  const DecimalWords text = decimal_words(v);
  store8(p, text.low);
  store8(p + 8, text.high);
  return p + text.size;
}

inline char* write_unsigned(char* p, uint64_t v) {
  if (v <= UINT32_MAX) return write_unsigned(p, static_cast<uint32_t>(v));
  constexpr uint64_t k8 = 100000000, k16 = k8 * k8;
  if (v < k16) {
    p = write_unsigned(p, static_cast<uint32_t>(v / k8));
  } else {
    p = write_unsigned(p, static_cast<uint32_t>(v / k16));  // 1 to 1844
    store8(p, eight_digit_values(static_cast<uint32_t>(v / k8 % k8)) + bytes('0'));
    p += 8;
  }
  store8(p, eight_digit_values(static_cast<uint32_t>(v % k8)) + bytes('0'));
  return p + 8;
}

}  // namespace decimal_detail

// Writes v in decimal at p and returns the end; p must have kDecimalWriteSpan bytes.
inline char* write_decimal(char* p, int32_t v) {
  uint32_t magnitude = static_cast<uint32_t>(v);
  if (v < 0) {
    *p++ = '-';
    magnitude = 0u - magnitude;
  }
  return decimal_detail::write_unsigned(p, magnitude);
}

inline char* write_decimal(char* p, int64_t v) {
  uint64_t magnitude = static_cast<uint64_t>(v);
  if (v < 0) {
    *p++ = '-';
    magnitude = 0u - magnitude;
  }
  return decimal_detail::write_unsigned(p, magnitude);
}

}  // namespace relabel
