// The body's token rule: separators, the accepted integer forms, and where a bad
// token stops the scan.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "token_scanner.h"

namespace relabel {
namespace {

struct Scan {
  std::vector<int32_t> ids;
  TokenError error;
  std::string bad;  // the bad token, when error != none
  std::string rest;  // text from where the scan stopped
};

Scan scan(const std::string& text, size_t max_tokens = 100) {
  std::string buffer = text + "x";  // the end mark the scanner relies on
  std::vector<int32_t> ids(max_tokens);
  const char* begin = buffer.data();
  ScanResult r = scan_ids(begin, begin + text.size(), ids.data(), max_tokens);
  ids.resize(r.tokens);
  std::string bad = r.error == TokenError::none ? "" : std::string(r.stop, r.bad_end);
  return {ids, r.error, bad, std::string(r.stop, begin + text.size())};
}

TEST(TokenScanner, ReadsWholeDecimalIds) {
  struct Case {
    std::string text;
    std::vector<int32_t> ids;
  } cases[] = {
      {"1 2\n", {1, 2}},
      {"  1\t2\r\n3\v4\f5 \n", {1, 2, 3, 4, 5}},
      {"+5 007 -0 -12\n", {5, 7, 0, -12}},
      {"2147483647 -2147483648\n", {2147483647, INT32_MIN}},
      {"0000000000000000000002147483647\n", {2147483647}},
      {"\n\n\n", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Scan s = scan(c.text);
    EXPECT_EQ(s.error, TokenError::none);
    EXPECT_EQ(s.ids, c.ids);
  }
}

TEST(TokenScanner, StopsAtTheFirstBadToken) {
  struct Case {
    std::string text;
    std::vector<int32_t> ids_before;
    TokenError error;
    std::string bad;
  } cases[] = {
      {"1 # 2\n", {1}, TokenError::invalid, "#"},
      {"abc\n", {}, TokenError::invalid, "abc"},
      {"1 12abc\n", {1}, TokenError::invalid, "12abc"},
      {"2.0\n", {}, TokenError::invalid, "2.0"},
      {"0x10\n", {}, TokenError::invalid, "0x10"},
      {"- 1\n", {}, TokenError::invalid, "-"},
      {"+\n", {}, TokenError::invalid, "+"},
      {"+-5\n", {}, TokenError::invalid, "+-5"},
      {"5- \n", {}, TokenError::invalid, "5-"},
      {std::string("1 2\0003\n", 6), {1}, TokenError::invalid, std::string("2\0003", 3)},
      {"1,2\n", {}, TokenError::invalid, "1,2"},
      {"2147483648\n", {}, TokenError::out_of_range, "2147483648"},
      {"-2147483649\n", {}, TokenError::out_of_range, "-2147483649"},
      {"7 99999999999999999999999999\n", {7}, TokenError::out_of_range, "99999999999999999999999999"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Scan s = scan(c.text);
    EXPECT_EQ(s.error, c.error);
    EXPECT_EQ(s.ids, c.ids_before);
    EXPECT_EQ(s.bad, c.bad);
  }
}

TEST(TokenScanner, TakesNoMoreThanAskedAndLeavesTheRestUnread) {
  Scan s = scan("1 2 3 junk\n", 3);
  EXPECT_EQ(s.error, TokenError::none);
  EXPECT_EQ(s.ids, (std::vector<int32_t>{1, 2, 3}));
  EXPECT_EQ(s.rest, " junk\n");
}

}  // namespace
}  // namespace relabel
