// The body's token rule: separators, the accepted integer forms, and where a bad
// token stops the scan.
#include <gtest/gtest.h>

#include <charconv>
#include <random>
#include <string>
#include <vector>

#include "text/token_grammar.h"
#include "text/token_scanner.h"

namespace relabel {
namespace {

// A scanner of this build, by name; the word-at-a-time one is always there.
struct Scanner {
  const char* name;
  ScanResult (*narrow)(const char*, const char*, int32_t*, size_t);
  ScanResult (*wide)(const char*, const char*, int64_t*, size_t);
  ScanResult operator()(const char* b, const char* e, int32_t* out, size_t n) const { return narrow(b, e, out, n); }
  ScanResult operator()(const char* b, const char* e, int64_t* out, size_t n) const { return wide(b, e, out, n); }
};

std::vector<Scanner> scanners() {
  std::vector<Scanner> all{{"words", scan_ids_by_words<int32_t>, scan_ids_by_words<int64_t>}};
#ifdef RELABEL_VECTOR_SCAN
  if (vector_scan_available()) all.push_back({"vectors", scan_ids_by_vectors<int32_t>, scan_ids_by_vectors<int64_t>});
#endif
  return all;
}

template <typename Id>
struct Scan {
  std::vector<Id> ids;
  uint64_t lines;
  TokenError error;
  bool needs_64_bits;
  std::string bad;   // the bad token, when error != none
  std::string rest;  // text from where the scan stopped
  LineTally tally;
};

// `text` at `offset` bytes into its buffer, as a chunk's text is: followed by the end
// mark and the padding.
template <typename Id>
Scan<Id> scan_once(const Scanner& scanner, const std::string& text, size_t max_tokens, size_t offset = 0) {
  std::string buffer = std::string(offset, '?') + text + "x" + std::string(kScanPadding, '\0');
  std::vector<Id> ids(max_tokens);
  const char* begin = buffer.data() + offset;
  ScanResult r = scanner(begin, begin + text.size(), ids.data(), max_tokens);
  ids.resize(r.tokens);
  std::string bad = r.error == TokenError::none ? "" : std::string(r.stop, r.bad_end);
  return {ids, r.lines, r.error, r.needs_64_bits, bad, std::string(r.stop, begin + text.size()), r.tally};
}

template <typename Id>
void expect_same(const Scan<Id>& got, const Scan<Id>& want) {
  EXPECT_EQ(got.ids, want.ids);
  EXPECT_EQ(got.lines, want.lines);
  EXPECT_EQ(got.error, want.error);
  EXPECT_EQ(got.needs_64_bits, want.needs_64_bits);
  EXPECT_EQ(got.bad, want.bad);
  EXPECT_EQ(got.rest, want.rest);
  EXPECT_EQ(got.tally.head, want.tally.head);
  EXPECT_EQ(got.tally.tail, want.tally.tail);
  EXPECT_EQ(got.tally.odd_line, want.tally.odd_line);
  EXPECT_EQ(got.tally.odd_first, want.tally.odd_first);
  EXPECT_EQ(got.tally.odd_ids, want.tally.odd_ids);
}

// The vector scanner reads 64-byte blocks: leading blanks, which change nothing the
// scan finds, move a text's tokens across every place in a block.
constexpr size_t kBlockLeads = 80;

// `text` as every scanner reads it, after any number of leading blanks up to past a
// block: all must agree; the word-at-a-time scanner's result without them.
template <typename Id = int64_t>
Scan<Id> scan(const std::string& text, size_t max_tokens = 100) {
  const std::vector<Scanner> all = scanners();
  const Scan<Id> want = scan_once<Id>(all[0], text, max_tokens);
  for (const Scanner& scanner : all) {
    for (size_t lead = 0; lead <= kBlockLeads; ++lead) {
      SCOPED_TRACE(std::string(scanner.name) + " scanner, " + std::to_string(lead) + " blanks before");
      expect_same(scan_once<Id>(scanner, std::string(lead, ' ') + text, max_tokens), want);
      if (::testing::Test::HasFailure()) return want;  // one report per case is enough
    }
  }
  return want;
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
    Scan<int64_t> s = scan(c.text);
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
    const Scan<int64_t> whole = scan(text);
    for (size_t cut = 1; cut < text.size(); ++cut) {
      if (text[cut - 1] != ' ' && text[cut - 1] != '\t' && text[cut - 1] != '\n') continue;
      SCOPED_TRACE(text.substr(0, cut) + "|" + text.substr(cut));
      const Scan<int64_t> a = scan(text.substr(0, cut)), b = scan(text.substr(cut));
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
    Scan<int64_t> s = scan(c.text);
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
  for (const Scanner& scanner : scanners()) {
    for (size_t offset = 0; offset < 16; ++offset) {
      SCOPED_TRACE(std::string(scanner.name) + " scanner, text at offset " + std::to_string(offset));
      Scan<int64_t> s = scan_once<int64_t>(scanner, text, expected.size() + 1, offset);
      EXPECT_EQ(s.error, TokenError::none);
      EXPECT_EQ(s.ids, expected);
    }
  }
}

TEST(TokenScanner, TakesNoMoreThanAskedAndLeavesTheRestUnread) {
  Scan<int64_t> s = scan("1 2 3 junk\n", 3);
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
    const Scan<int32_t> s = scan<int32_t>(c.text);
    EXPECT_EQ(s.ids, c.ids);
    EXPECT_EQ(s.needs_64_bits, c.needs_64_bits);
    EXPECT_EQ(s.error, c.error);
    EXPECT_EQ(s.rest, c.rest);
  }
}

// Long texts of every kind of token and separator, bad tokens included: the vector
// scanner finds what the word-at-a-time one finds, whatever the id width, the number of
// ids asked for and the text's place in memory.
TEST(TokenScanner, VectorScannerAgreesWithTheWordScanner) {
  const std::vector<Scanner> all = scanners();
  if (all.size() < 2) GTEST_SKIP() << "no vector scanner in this build or on this processor";
  std::mt19937_64 rng(20261214);
  auto pick = [&rng](size_t n) { return static_cast<size_t>(rng() % n); };
  const std::string blanks = " \t\n\r\v\f";
  const std::vector<std::string> bad = {"x", "1x", "-", "+", "+-5", "12345678:", "#", "1,2", std::string("7\0", 2),
                                        "99999999999999999999", "-9223372036854775809", "\xff"};
  for (int round = 0; round < 300; ++round) {
    std::string text;
    const size_t tokens = 1 + pick(600);
    const bool with_bad = pick(3) == 0;
    for (size_t t = 0; t < tokens; ++t) {
      if (with_bad && pick(200) == 0) {
        text += bad[pick(bad.size())];
      } else {
        const size_t shape = pick(20);
        if (shape == 0) text += pick(2) ? "-" : "+";
        if (shape == 1) text += std::string(pick(90), '0');  // across blocks
        const size_t digits = shape < 14 ? 1 + pick(10) : 1 + pick(19);
        text += std::to_string(1 + pick(9));
        for (size_t d = 1; d < digits; ++d) text += static_cast<char>('0' + pick(10));
      }
      const size_t run = pick(30) == 0 ? 1 + pick(140) : 1 + (pick(4) == 0);
      for (size_t b = 0; b < run; ++b) text += pick(3) == 0 ? '\n' : blanks[pick(blanks.size())];
    }
    const size_t max_tokens = pick(4) == 0 ? pick(tokens + 1) : tokens + 1;
    const size_t offset = pick(8);
    SCOPED_TRACE("round " + std::to_string(round) + ", " + std::to_string(max_tokens) + " ids asked for, offset " +
                 std::to_string(offset));
    expect_same(scan_once<int32_t>(all[1], text, max_tokens, offset), scan_once<int32_t>(all[0], text, max_tokens));
    expect_same(scan_once<int64_t>(all[1], text, max_tokens, offset), scan_once<int64_t>(all[0], text, max_tokens));
    if (HasFailure()) return;
  }
}

// The end of the last token a count line asks for, as the chunk cutter finds it: each
// form against a count of the token ends byte by byte, at every place relative to the
// 64-byte blocks (ends on a block's first and last byte, blank runs across blocks), for
// the end wanted within the text, just past it, and before what was counted already.
TEST(TokenEnd, FindsTheEndOfTheLastTokenWantedAnywhereInTheText) {
  using Find = size_t (*)(const char*, size_t, size_t, uint64_t&, uint64_t);
  std::vector<std::pair<const char*, Find>> forms{{"bytes", find_token_end_by_bytes}, {"dispatched", find_token_end}};
#ifdef RELABEL_VECTOR_SCAN
  if (vector_scan_available()) forms.push_back({"vectors", find_token_end_by_vectors});
#endif
  std::mt19937_64 rng(20270104);
  auto pick = [&rng](size_t n) { return static_cast<size_t>(rng() % n); };
  const std::string blanks = " \t\n\r\v\f";
  for (int round = 0; round < 400; ++round) {
    std::string text;
    const size_t length = 1 + pick(round % 4 == 0 ? 40 : 700);
    while (text.size() < length) {
      const size_t token = pick(8) == 0 ? 1 + pick(130) : 1 + pick(10);
      for (size_t b = 0; b < token; ++b) text += static_cast<char>(pick(5) == 0 ? '-' : '0' + pick(10));
      const size_t run = pick(10) == 0 ? 1 + pick(140) : 1;
      for (size_t b = 0; b < run; ++b) text += blanks[pick(blanks.size())];
    }
    text.resize(length);
    const size_t from = 1 + pick(text.size());
    // Each token end from `from` on, as the rule reads: whitespace after a non-whitespace.
    std::vector<size_t> ends;
    for (size_t i = from; i < text.size(); ++i)
      if (token_grammar::is_space(text[i]) && !token_grammar::is_space(text[i - 1])) ends.push_back(i + 1);
    const uint64_t before = pick(3) == 0 ? 0 : pick(1000);
    for (const uint64_t wanted : {before + 1 + pick(ends.size() + 1), before + ends.size(), before + ends.size() + 1,
                                  before, uint64_t{0}}) {
      const bool found = wanted > before && wanted - before <= ends.size();
      for (const auto& [name, find] : forms) {
        SCOPED_TRACE(std::string(name) + ", round " + std::to_string(round) + ", from " + std::to_string(from) +
                     ", wanted " + std::to_string(wanted) + " after " + std::to_string(before));
        uint64_t ended = before;
        const size_t end = find(text.data(), from, text.size(), ended, wanted);
        EXPECT_EQ(end, found ? ends[wanted - before - 1] : 0);
        EXPECT_EQ(ended, found ? wanted : before + ends.size());
      }
    }
    if (HasFailure()) return;
  }
}

}  // namespace
}  // namespace relabel
