// Decimal formatting: the same text as std::to_chars for every digit count, both ends
// of the 32- and 64-bit ranges and random values.
#include <gtest/gtest.h>

#include <charconv>
#include <random>
#include <string>
#include <vector>

#include "text/decimal_format.h"

namespace relabel {
namespace {

template <typename T>
std::string formatted(T v) {
  char buffer[kDecimalWriteSpan];
  return std::string(buffer, write_decimal(buffer, v));
}

template <typename T>
std::string expected(T v) {
  char buffer[24];
  return std::string(buffer, std::to_chars(buffer, buffer + sizeof buffer, v).ptr);
}

TEST(DecimalFormat, MatchesToChars) {
  std::vector<int32_t> values = {0, INT32_MIN, INT32_MAX, INT32_MIN + 1, INT32_MAX - 1};
  for (int64_t power = 1; power <= 1000000000; power *= 10)
    for (int64_t v : {power - 1, power, power + 1, 2 * power, 9 * power + 1})
      for (int64_t signed_v : {v, -v})
        if (signed_v >= INT32_MIN && signed_v <= INT32_MAX) values.push_back(static_cast<int32_t>(signed_v));
  std::mt19937 rng(1);
  for (int i = 0; i < 200000; ++i) values.push_back(static_cast<int32_t>(rng()) >> (rng() % 31));
  for (int32_t v : values) ASSERT_EQ(formatted(v), expected(v)) << v;
}

TEST(DecimalFormat, MatchesToCharsIn64Bits) {
  std::vector<int64_t> values = {0, INT64_MIN, INT64_MAX, INT64_MIN + 1, INT64_MAX - 1, INT32_MIN, INT32_MAX,
                                 int64_t{UINT32_MAX}, int64_t{UINT32_MAX} + 1};
  for (int64_t power = 1;; power *= 10) {
    for (int64_t v : {power - 1, power, power + 1, 2 * power, 9 * power + 1})
      for (int64_t signed_v : {v, -v}) values.push_back(signed_v);
    if (power > INT64_MAX / 10) break;  // 10^18, the last power of ten in range
  }
  std::mt19937_64 rng(1);
  for (int i = 0; i < 200000; ++i) values.push_back(static_cast<int64_t>(rng()) >> (rng() % 63));
  for (int64_t v : values) ASSERT_EQ(formatted(v), expected(v)) << v;
}

// Digits are stored eight bytes at a time: the text must not depend on where it is
// written (unaligned stores, the order of bytes within a word).
TEST(DecimalFormat, SameTextWhereverItIsWritten) {
  const std::vector<int64_t> values = {0, 7, -45, 12345678, -123456789, 2147483647, INT64_MIN, INT64_MAX,
                                       1234567890123456789};
  for (size_t offset = 0; offset < 16; ++offset) {
    SCOPED_TRACE("written at offset " + std::to_string(offset));
    for (int64_t v : values) {
      char buffer[16 + kDecimalWriteSpan];
      std::string text(buffer + offset, write_decimal(buffer + offset, v));
      EXPECT_EQ(text, expected(v));
      if (v >= INT32_MIN && v <= INT32_MAX) {
        const auto narrow = static_cast<int32_t>(v);
        EXPECT_EQ(std::string(buffer + offset, write_decimal(buffer + offset, narrow)), expected(narrow));
      }
    }
  }
}

}  // namespace
}  // namespace relabel
