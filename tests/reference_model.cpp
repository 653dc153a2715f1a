// The model's rules, written as plainly as possible.
#include "reference_model.h"

#include <map>
#include <optional>
#include <vector>

namespace model {
namespace {

// Computes in memory what a relabel run should produce for a given input text. The header's third
// line gives the node and edge counts, the body is split into exactly two tokens per edge, and
// each distinct id gets the next dense number at its first appearance. The output texts are built
// only after every token has passed, so a refused input returns with none of them filled in.
bool is_space(char c) { return std::string(" \t\n\r\v\f").find(c) != std::string::npos; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Leading whitespace, optional sign, at least one digit, anything after; a value in
// 0..INT32_MAX.
std::optional<int32_t> count(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && is_space(text[i])) i++;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  if (i >= text.size() || !is_digit(text[i])) return std::nullopt;
  long long value = 0;
  while (i < text.size() && is_digit(text[i])) {
    value = value * 10 + (text[i++] - '0');
    // Checked at every digit, so a long run of digits is refused before value can overflow.
    if (value > INT32_MAX) return std::nullopt;
  }
  // "-0" passes as 0, while "-5" is refused.
  if (negative && value != 0) return std::nullopt;
  return static_cast<int32_t>(value);
}

// Optional sign, digits, nothing else; within 32 bits.
std::optional<int32_t> id(const std::string& token) {
  size_t i = (token[0] == '-' || token[0] == '+') ? 1 : 0;
  if (i == token.size()) return std::nullopt;
  long long value = 0;
  for (; i < token.size(); i++) {
    if (!is_digit(token[i])) return std::nullopt;
    value = value * 10 + (token[i] - '0');
    // One past INT32_MAX is let through here because -2147483648 is valid; the same digits without
    // a minus are refused after the loop.
    if (value > 2147483648LL) return std::nullopt;
  }
  if (token[0] == '-') value = -value;
  if (value > INT32_MAX) return std::nullopt;
  return static_cast<int32_t>(value);
}

std::string drop_through_first_space(const std::string& s) {
  size_t k = s.find(' ');
  return k == std::string::npos ? s : s.substr(k + 1);
}

}  // namespace

Outcome relabel(const std::string& input, int64_t max_nodes) {
  Outcome out;
  // Header: lines end at '\n'; a last line without one still counts if it is not empty.
  std::vector<std::string> header;
  size_t at = 0;
  while (header.size() < 4 && at < input.size()) {
    size_t nl = input.find('\n', at);
    if (nl == std::string::npos) nl = input.size();
    header.push_back(input.substr(at, nl - at));
    at = nl + 1;
  }
  if (header.size() < 3) return out;

  // "# Nodes: 2 Edges: 1" becomes "2 Edges: 1": the nodes end at the next space, and one more word
  // is dropped before the edges.
  std::string rest = drop_through_first_space(drop_through_first_space(header[2]));
  size_t space = rest.find(' ');
  std::optional<int32_t> nodes = count(rest.substr(0, space));
  // Tested before the edge count, so an excessive node count sets too_large even when the edges
  // are missing or malformed.
  if (nodes && *nodes > max_nodes) {
    out.too_large = true;
    return out;
  }
  if (!nodes || space == std::string::npos) return out;
  std::optional<int32_t> edges = count(drop_through_first_space(rest.substr(space + 1)));
  if (!edges) return out;

  std::vector<std::string> tokens;
  std::string token;
  // Reading stops at the last token needed, so whatever follows it is never checked.
  for (size_t i = at; i < input.size() && tokens.size() < size_t(2) * *edges; i++) {
    if (!is_space(input[i])) {
      token += input[i];
    } else if (!token.empty()) {
      tokens.push_back(token);
      token.clear();
    }
  }
  // The input may end without whitespace after its last token.
  if (!token.empty() && tokens.size() < size_t(2) * *edges) tokens.push_back(token);
  if (tokens.size() < size_t(2) * *edges) return out;

  std::map<int32_t, int32_t> dense_of;
  std::vector<int32_t> input_of;
  std::vector<int32_t> dense;
  for (const std::string& t : tokens) {
    std::optional<int32_t> v = id(t);
    if (!v) return out;
    if (!dense_of.count(*v)) {
      // Only a new id can exceed the declared nodes; repeats still pass when the table is full.
      if (input_of.size() == size_t(*nodes)) return out;
      // Tokens 7 8 8 7 become 0 1 1 0.
      dense_of[*v] = static_cast<int32_t>(input_of.size());
      input_of.push_back(*v);
    }
    dense.push_back(dense_of[*v]);
  }

  std::string counts = std::to_string(*nodes) + "\t" + std::to_string(*edges) + "\n";
  out.echo = counts;
  out.edge_list = counts;
  for (size_t i = 0; i < dense.size(); i += 2)
    out.edge_list += std::to_string(dense[i]) + "\t" + std::to_string(dense[i + 1]) + "\n";
  // Declared nodes that no id reached get 0: with 3 nodes and ids 7 and 8, the rows hold 7, 8, 0.
  for (int32_t k = 0; k < *nodes; k++)
    out.table += std::to_string(k) + "\t" + std::to_string(k < int32_t(input_of.size()) ? input_of[k] : 0) + "\n";
  // Cannot wrap below zero, since the loop above admits at most *nodes distinct ids.
  out.unreached = size_t(*nodes) - input_of.size();
  out.ok = true;
  return out;
}

}  // namespace model
