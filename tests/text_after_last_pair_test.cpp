// Where text follows the last pair: in its chunk or in the pieces read after it.
#include "pipeline/text_after_last_pair.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace relabel {
namespace {

TEST(TextAfterLastPair, FindsTheFirstTokenAfterThePairAndItsLine) {
  struct Case {
    const char* name;
    std::string chunk;  // the pair's chunk, from the end of the pair's target on
    std::vector<std::string> after;  // pieces read after it
    uint64_t line;                   // expected; the pair is on line 10
    bool on_pair_line;
    size_t pieces_looked_at;  // of `after`, until one shows a token
  };
  const Case cases[] = {
      {"nothing after", "", {}, 0, false, 0},
      {"whitespace only, everywhere", "\n", {"  \n", "\t\r\n"}, 0, false, 2},
      {"a third column", "\t1.5\n", {"7 8\n"}, 10, true, 0},
      {"a stale count: the next line", "\n3 4\n", {}, 11, false, 0},
      {"CRLF and blank lines before it", "\r\n\r\n \r\n5 6", {}, 13, false, 0},
      {"in the next piece", "\n", {"\n\n9 9\n"}, 13, false, 1},
      {"on the pair's line, in the next piece", " ", {"\t", "x"}, 10, true, 2},
      {"the first piece with a token ends the search", "\n", {"\n", "1", "\n\n2"}, 12, false, 2},
  };
  for (const Case& c : cases) {
    TextAfterLastPair after;
    after.look_in_the_pair_chunk(c.chunk, 0, 10);
    size_t looked = 0;
    for (const std::string& piece : c.after) {
      if (!after.looking()) break;
      ++looked;
      if (!after.look_on(piece)) break;
    }
    EXPECT_EQ(after.line(), c.line) << c.name;
    EXPECT_EQ(after.on_pair_line(), c.on_pair_line) << c.name;
    EXPECT_EQ(looked, c.pieces_looked_at) << c.name;
  }
}

}  // namespace
}  // namespace relabel
