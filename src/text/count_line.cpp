// The count-line rule: where N and E stand on the third header line and how they read.
// Used by the run's header phase.
#include "text/count_line.h"

#include <algorithm>
#include <limits>

#include "failure.h"
#include "text/token_grammar.h"

namespace relabel {

namespace {

// Drops `text` up to and including its first space; keeps it whole when it has none.
std::string_view after_first_space(std::string_view text) {
  size_t space = text.find(' ');
  return space == std::string_view::npos ? text : text.substr(space + 1);
}

// Reads a count as leading whitespace, an optional sign and digits, ignoring what
// follows the digits. Returns an error text, or empty with `value` set.
std::string read_count(std::string_view text, const char* what, int32_t& value) {
  size_t i = 0;
  // The leading whitespace of a count is the body's whitespace set.
  while (i < text.size() && token_grammar::is_space(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && token_grammar::is_sign(text[i])) negative = text[i++] == '-';
  size_t first_digit = i;
  uint64_t magnitude = 0;
  const uint64_t cap = uint64_t{std::numeric_limits<int32_t>::max()} + 1;
  for (; i < text.size() && token_grammar::is_digit(text[i]); ++i)
    magnitude = std::min(magnitude * 10 + uint64_t(text[i] - '0'), cap);
  std::string quoted = display_text(text);
  if (i == first_digit) return std::string(what) + " has no digits: " + quoted;
  // "25,571" would read as 25: a separator between digits is refused, not cut at.
  auto separator_at = [text](size_t j) {
    return j + 1 < text.size() && (text[j] == ',' || text[j] == '.' || text[j] == '_') &&
           token_grammar::is_digit(text[j + 1]);
  };
  if (separator_at(i)) {
    std::string digits;
    for (size_t j = first_digit; j < text.size() && (token_grammar::is_digit(text[j]) || separator_at(j)); ++j)
      if (token_grammar::is_digit(text[j])) digits += text[j];
    return std::string(what) + " has a separator in its digits: " + quoted + "; write it as " + digits;
  }
  if (negative && magnitude != 0) return std::string(what) + " is negative: " + quoted;
  if (magnitude == cap) return std::string(what) + " is out of range: " + quoted;
  value = static_cast<int32_t>(magnitude);
  return {};
}

// Whether `line` holds only ids, two or more (a pair, with or without a weight): the
// body's first line, where the count line should be.
bool holds_only_ids(std::string_view line) {
  size_t tokens = 0;
  for (size_t i = 0; i < line.size();) {
    if (token_grammar::is_space(line[i])) {
      ++i;
      continue;
    }
    size_t j = i + (token_grammar::is_sign(line[i]) ? 1 : 0);
    const size_t digits = j;
    while (j < line.size() && token_grammar::is_digit(line[j])) ++j;
    if (j == digits || (j < line.size() && !token_grammar::is_space(line[j]))) return false;
    ++tokens;
    i = j;
  }
  return tokens >= 2;
}

}  // namespace

CountLineResult parse_count_line(std::string_view line) {
  CountLineResult result;
  if (holds_only_ids(line)) {
    result.error = "no count line: line " + std::to_string(kCountLineNumber) + " holds only ids, " + display_text(line) +
                   "; the four header lines seem missing (the third declares the counts: # Nodes: N Edges: E)";
    return result;
  }
  std::string_view rest = after_first_space(after_first_space(line));
  size_t end = rest.find(' ');
  result.error = read_count(rest.substr(0, end), "node count", result.counts.nodes);
  if (!result.error.empty()) return result;
  if (end == std::string_view::npos) {
    result.error = "no edge count after the node count";
    return result;
  }
  rest = after_first_space(rest.substr(end + 1));
  result.error = read_count(rest, "edge count", result.counts.edges);
  return result;
}

}  // namespace relabel
