// The body's token rule: separators, the accepted integer forms, and where a bad
// token stops the scan.
#include <gtest/gtest.h>

#include <charconv>
#include <string>
#include <vector>

#include "token_scanner.h"

namespace relabel {
namespace {

struct Scan {
  std::vector<int64_t> ids;
  uint64_t lines;
  TokenError error;
  std::string bad;  // the bad token, when error != none
  std::string rest;  // text from where the scan stopped
  LineTally tally;
};

Scan scan(const std::string& text, size_t max_tokens = 100) {
  std::string buffer = text + "x" + std::string(kScanPadding, '\0');  // end mark and padding
  std::vector<int64_t> ids(max_tokens);
  const char* begin = buffer.data();
  ScanResult r = scan_ids(begin, begin + text.size(), ids.data(), max_tokens);
  ids.resize(r.tokens);
  std::string bad = r.error == TokenError::none ? "" : std::string(r.stop, r.bad_end);
  return {ids, r.lines, r.error, bad, std::string(r.stop, begin + text.size()), r.tally};
}

TEST(TokenScanner, ReadsWholeDecimalIds) {
  struct Case {
    std::string text;
    std::vector<int64_t> ids;
    uint64_t lines;
  } cases[] = {
      {"1 2\n", {1, 2}, 1},
      {"  1\t2\r\n3\v4\f5 \n", {1, 2, 3, 4, 5}, 2},
      {"+5 007 -0 -12\n", {5, 7, 0, -12}, 1},
      {"1 12 123 1234 12345 123456 1234567 12345678 123456789 1234567890 ",
       {1, 12, 123, 1234, 12345, 123456, 1234567, 12345678, 123456789, 1234567890}, 0},
      {"98765432\t-87654321\n", {98765432, -87654321}, 1},
      {"2147483647 -2147483648 2147483648 -2147483649\n", {2147483647, INT32_MIN, 2147483648, -2147483649}, 1},
      {"9223372036854775807 -9223372036854775808\n", {INT64_MAX, INT64_MIN}, 1},
      {"0009223372036854775807 -0000009223372036854775808 -0\n", {INT64_MAX, INT64_MIN, 0}, 1},
      {"1234567890123456789 123456789012345678 12345678901234567 1234567890123456 123456789012345\n",
       {1234567890123456789, 123456789012345678, 12345678901234567, 1234567890123456, 123456789012345}, 1},
      {"-1000000000000000000 1000000000000000001 99999999999999999\n",
       {-1000000000000000000, 1000000000000000001, 99999999999999999}, 1},
      {"0000000000000000000002147483647\n", {2147483647}, 1},
      {"00000001 0000000 +00000000009\n", {1, 0, 9}, 1},
      {"\n\n\n", {}, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Scan s = scan(c.text);
    EXPECT_EQ(s.error, TokenError::none);
    EXPECT_EQ(s.ids, c.ids);
    EXPECT_EQ(s.lines, c.lines);
  }
}

TEST(TokenScanner, TalliesIdsByLine) {
  constexpr uint64_t kNone = LineTally::kNoLine;
  struct Case {
    std::string text;
    size_t head, tail;
    uint64_t odd_line;  // line feeds before the first whole line of other than two ids
    size_t odd_first, odd_ids;
  } cases[] = {
      {"1 2\n3 4\n", 2, 0, kNone, 0, 0},
      {"1 2\n3 4 ", 2, 2, kNone, 0, 0},
      // The first line may go on from the text before: it is not judged here.
      {"7 1 2\n3 4 5\n6 7\n", 3, 0, 1, 3, 3},
      {"1\n2 3\n\n\n4\n5 6 ", 1, 2, 4, 3, 1},
      {"1\t2\r\n3\r\n4 5\r\n", 2, 0, 1, 2, 1},
      {"1 2 3 ", 3, 3, kNone, 0, 0},
      {"\n1 2 3\n", 0, 0, 1, 0, 3},
      {"\n \n", 0, 0, kNone, 0, 0},
      // Only the first is kept.
      {"1 2\n3\n4 5 6 7\n", 2, 0, 1, 2, 1},
      // The last line is open, whatever it holds.
      {"1 2\n3 4\n5 6 7 ", 2, 3, kNone, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const LineTally t = scan(c.text).tally;
    EXPECT_EQ(t.head, c.head);
    EXPECT_EQ(t.tail, c.tail);
    EXPECT_EQ(t.odd_line, c.odd_line);
    if (c.odd_line != kNone) {
      EXPECT_EQ(t.odd_first, c.odd_first);
      EXPECT_EQ(t.odd_ids, c.odd_ids);
    }
  }
}

// A text cut after any whitespace byte: the tallies of both parts, joined, are the tally
// of the whole, as for a chunk whose scan restarts for wider ids.
TEST(TokenScanner, JoinedTalliesAreTheWholeTextsTally) {
  for (const std::string text : {"1 2\n3 4 5\n6 7\n", "7 1\n2\n3 4\n\n5 6 ", "1 2 3 4\n5 6\n7\n",
                                 "\n\n1 2\n3 4\n5\t6\t7\n8 9\n", "1  2 \n 3 4 \n"}) {
    const Scan whole = scan(text);
    for (size_t cut = 1; cut < text.size(); ++cut) {
      if (text[cut - 1] != ' ' && text[cut - 1] != '\t' && text[cut - 1] != '\n') continue;
      SCOPED_TRACE(text.substr(0, cut) + "|" + text.substr(cut));
      const Scan a = scan(text.substr(0, cut)), b = scan(text.substr(cut));
      const LineTally joined = join_tallies(a.tally, a.lines, a.ids.size(), b.tally, b.lines);
      EXPECT_EQ(joined.head, whole.tally.head);
      EXPECT_EQ(joined.tail, whole.tally.tail);
      EXPECT_EQ(joined.odd_line, whole.tally.odd_line);
      EXPECT_EQ(joined.odd_first, whole.tally.odd_first);
      EXPECT_EQ(joined.odd_ids, whole.tally.odd_ids);
    }
  }
}

TEST(TokenScanner, StopsAtTheFirstBadToken) {
  struct Case {
    std::string text;
    std::vector<int64_t> ids_before;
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
      {"9223372036854775808\n", {}, TokenError::out_of_range, "9223372036854775808"},
      {"-9223372036854775809\n", {}, TokenError::out_of_range, "-9223372036854775809"},
      {"00000009223372036854775808\n", {}, TokenError::out_of_range, "00000009223372036854775808"},
      {"18446744073709551616 1\n", {}, TokenError::out_of_range, "18446744073709551616"},  // wraps to 0 in 64 bits
      {"18446744073709551617 1\n", {}, TokenError::out_of_range, "18446744073709551617"},
      {"99999999999999999999\n", {}, TokenError::out_of_range, "99999999999999999999"},
      {"1234567890123456x\n", {}, TokenError::invalid, "1234567890123456x"},
      {"12345678901234567x\n", {}, TokenError::invalid, "12345678901234567x"},
      {"7 99999999999999999999999999\n", {7}, TokenError::out_of_range, "99999999999999999999999999"},
      {"12345678x\n", {}, TokenError::invalid, "12345678x"},
      {"123456789:\n", {}, TokenError::invalid, "123456789:"},
      {"1234567/\n", {}, TokenError::invalid, "1234567/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Scan s = scan(c.text);
    EXPECT_EQ(s.error, c.error);
    EXPECT_EQ(s.ids, c.ids_before);
    EXPECT_EQ(s.bad, c.bad);
  }
}

// Digits are loaded eight bytes at a time from wherever a token starts: the ids must not
// depend on the text's address (unaligned loads, the order of bytes within a word).
TEST(TokenScanner, SameIdsWhereverTheTextLies) {
  std::string text;
  std::vector<int64_t> expected;
  const std::string digits = "1234567890123456789";
  for (size_t n = 1; n <= digits.size(); ++n) {
    for (const std::string& token : {digits.substr(0, n), "-" + digits.substr(digits.size() - n)}) {
      int64_t id = 0;
      std::from_chars(token.data(), token.data() + token.size(), id);
      expected.push_back(id);
      text += token + (n % 2 ? " " : "\n");
    }
  }
  for (size_t offset = 0; offset < 16; ++offset) {
    SCOPED_TRACE("text at offset " + std::to_string(offset));
    std::string buffer = std::string(offset, ' ') + text + "x" + std::string(kScanPadding, '\0');
    std::vector<int64_t> ids(expected.size() + 1);
    const char* begin = buffer.data() + offset;
    ScanResult r = scan_ids(begin, begin + text.size(), ids.data(), ids.size());
    ids.resize(r.tokens);
    EXPECT_EQ(r.error, TokenError::none);
    EXPECT_EQ(ids, expected);
  }
}

TEST(TokenScanner, TakesNoMoreThanAskedAndLeavesTheRestUnread) {
  Scan s = scan("1 2 3 junk\n", 3);
  EXPECT_EQ(s.error, TokenError::none);
  EXPECT_EQ(s.ids, (std::vector<int64_t>{1, 2, 3}));
  EXPECT_EQ(s.rest, " junk\n");
}

TEST(TokenScanner, IntoThirtyTwoBitsStopsBeforeTheFirstWiderId) {
  struct Case {
    std::string text;
    std::vector<int32_t> ids;
    bool needs_64_bits;
    TokenError error;
    std::string rest;  // from where the scan stopped
  } cases[] = {
      {"1 -2147483648 2147483647 2147483648 5\n", {1, INT32_MIN, INT32_MAX}, true, TokenError::none, "2147483648 5\n"},
      {"7\n-2147483649\n", {7}, true, TokenError::none, "-2147483649\n"},
      {"00000000002147483647 -000002147483648\n", {INT32_MAX, INT32_MIN}, false, TokenError::none, ""},
      // Faults are faults in either width.
      {"1 abc 2147483648\n", {1}, false, TokenError::invalid, "abc 2147483648\n"},
      {"1 99999999999999999999\n", {1}, false, TokenError::out_of_range, "99999999999999999999\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::string buffer = c.text + "x" + std::string(kScanPadding, '\0');
    std::vector<int32_t> ids(100);
    const char* begin = buffer.data();
    ScanResult r = scan_ids(begin, begin + c.text.size(), ids.data(), ids.size());
    ids.resize(r.tokens);
    EXPECT_EQ(ids, c.ids);
    EXPECT_EQ(r.needs_64_bits, c.needs_64_bits);
    EXPECT_EQ(r.error, c.error);
    EXPECT_EQ(std::string(r.stop, begin + c.text.size()), c.rest);
  }
}

}  // namespace
}  // namespace relabel
