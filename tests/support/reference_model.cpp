// The model's rules, written as plainly as possible: the header, then every token of
// the body in file order, each checked completely before the next one is looked at, so
// the fault reported is always the first one in the file.
#include "support/reference_model.h"

#include <algorithm>
#include <charconv>
#include <map>
#include <vector>

namespace model {
namespace {

const std::string kName = kInputName;
constexpr size_t kMaxCountLine = size_t{1} << 20;

bool is_space(char c) { return std::string(" \t\n\r\v\f").find(c) != std::string::npos; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Text from the input as messages quote it: between single quotes, its first 40 bytes;
// a tab, line feed or carriage return written \t, \n, \r; a quote or backslash after a
// backslash; any other byte outside printable ASCII as \x and two lowercase hex digits;
// and "..." after the closing quote when the text was longer. Written here from what
// the messages show, so that a fault in the tool's quoting shows up as a difference.
std::string quoted(const std::string& text) {
  constexpr size_t kShown = 40;
  std::string out = "'";
  for (size_t i = 0; i < text.size() && i < kShown; i++) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\t') out += "\\t";
    else if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else if (c == '\'' || c == '\\') out += std::string("\\") + char(c);
    else if (c >= ' ' && c <= '~') out += char(c);
    else out += std::string("\\x") + "0123456789abcdef"[c / 16] + "0123456789abcdef"[c % 16];
  }
  return out + "'" + (text.size() > kShown ? "..." : "");
}

std::string plural(int64_t n, const std::string& one, const std::string& many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

std::string drop_through_first_space(const std::string& s) {
  size_t k = s.find(' ');
  return k == std::string::npos ? s : s.substr(k + 1);
}

// A count: leading whitespace, optional sign, at least one digit, anything after; a
// value in 0..INT32_MAX. Returns the error text, or empty with `value` set.
std::string read_count(const std::string& field, const std::string& what, int32_t& value) {
  size_t i = 0;
  while (i < field.size() && is_space(field[i])) i++;
  bool negative = false;
  if (i < field.size() && (field[i] == '-' || field[i] == '+')) negative = field[i++] == '-';
  if (i >= field.size() || !is_digit(field[i])) return what + " has no digits: " + quoted(field);
  long long magnitude = 0;
  const size_t first_digit = i;
  for (; i < field.size() && is_digit(field[i]); i++)
    magnitude = std::min(magnitude * 10 + (field[i] - '0'), 1LL << 31);
  auto separator_at = [&](size_t j) {
    return j + 1 < field.size() && (field[j] == ',' || field[j] == '.' || field[j] == '_') && is_digit(field[j + 1]);
  };
  if (separator_at(i)) {
    std::string digits;
    for (size_t j = first_digit; j < field.size() && (is_digit(field[j]) || separator_at(j)); j++)
      if (is_digit(field[j])) digits += field[j];
    return what + " has a separator in its digits: " + quoted(field) + "; write it as " + digits;
  }
  if (negative && magnitude != 0) return what + " is negative: " + quoted(field);
  if (magnitude > INT32_MAX) return what + " is out of range: " + quoted(field);
  value = static_cast<int32_t>(magnitude);
  return "";
}

struct Token {
  std::string text;
  uint64_t line;     // the line the token starts on
  size_t on_line;    // tokens before it on that line
};

// A line that holds other than two ids, and why that matters.
std::string line_note(uint64_t line, size_t ids) {
  return "; line " + std::to_string(line) + " holds " + plural(ids, "id", "ids") +
         ", and ids are taken two at a time, across lines";
}

// An id: optional sign, then digits and nothing else, within 64 bits. Returns the
// error text ("invalid id '...'" or "id out of 64-bit range '...'"), or empty with
// `value` set.
std::string read_id(const std::string& token, int64_t& value) {
  size_t i = (token[0] == '-' || token[0] == '+') ? 1 : 0;
  bool digits_only = i < token.size();
  for (size_t k = i; k < token.size(); k++) digits_only = digits_only && is_digit(token[k]);
  if (!digits_only) return "invalid id " + quoted(token);
  // from_chars takes a minus sign but no plus sign.
  std::string text = (token[0] == '-' ? "-" : "") + token.substr(i);
  std::from_chars_result r = std::from_chars(text.data(), text.data() + text.size(), value);
  if (r.ec == std::errc::result_out_of_range) {
    // Quoted by its significant digits: the leading zeros are counted instead.
    const size_t significant = std::min(token.find_first_not_of('0', i), token.size() - 1);
    const size_t zeros = significant - i;
    std::string shown = quoted(token.substr(0, i) + token.substr(significant));
    if (zeros > 0) shown += " (after " + std::to_string(zeros) + (zeros == 1 ? " leading zero)" : " leading zeros)");
    return "id out of 64-bit range " + shown;
  }
  return "";
}

Outcome failed(Outcome out, const std::string& error) {
  out.error = error;
  return out;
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
  if (input.empty()) return failed(out, kName + ": the input is empty");
  if (header.size() < 3)
    return failed(out, kName + ": no count line: the input has only " + plural(header.size(), "line", "lines"));
  const std::string& count_line = header[2];
  const std::string at_count_line = kName + ":3: ";
  if (count_line.size() > kMaxCountLine)
    return failed(out, at_count_line + "count line longer than " + std::to_string(kMaxCountLine) + " bytes");
  // Two or more ids and nothing else: the body's first line, the header missing.
  {
    std::vector<std::string> fields;
    for (size_t i = 0; i < count_line.size(); i++) {
      if (is_space(count_line[i])) continue;
      size_t j = i;
      while (j < count_line.size() && !is_space(count_line[j])) j++;
      fields.push_back(count_line.substr(i, j - i));
      i = j;
    }
    auto id_like = [](const std::string& f) {
      const size_t start = !f.empty() && (f[0] == '-' || f[0] == '+') ? 1 : 0;
      return f.size() > start && std::all_of(f.begin() + start, f.end(), is_digit);
    };
    if (fields.size() >= 2 && std::all_of(fields.begin(), fields.end(), id_like))
      return failed(out, at_count_line + "no count line: line 3 holds only ids, " + quoted(count_line) +
                             "; the four header lines seem missing (the third declares the counts: # Nodes: N Edges: "
                             "E)");
  }

  // N is the text between the second and third space, E what follows the next space.
  std::string rest = drop_through_first_space(drop_through_first_space(count_line));
  size_t space = rest.find(' ');
  int32_t nodes = 0, edges = 0;
  std::string error = read_count(rest.substr(0, space), "node count", nodes);
  if (!error.empty()) return failed(out, at_count_line + error);
  if (nodes > max_nodes) {
    out.too_large = true;
    return out;
  }
  if (space == std::string::npos) return failed(out, at_count_line + "no edge count after the node count");
  error = read_count(drop_through_first_space(rest.substr(space + 1)), "edge count", edges);
  if (!error.empty()) return failed(out, at_count_line + error);
  const std::string counts = std::to_string(nodes) + "\t" + std::to_string(edges) + "\n";
  out.echo = counts;

  // The body from line 5: only its first 2E tokens are ever looked at.
  const size_t wanted = size_t(2) * edges;
  std::vector<Token> tokens;
  std::map<uint64_t, size_t> ids_on_line;  // of those tokens
  uint64_t line = 5;
  uint64_t text_after_line = 0;  // where a token after the last one wanted starts
  for (size_t i = at; i < input.size(); i++) {
    if (is_space(input[i])) {
      line += input[i] == '\n';
    } else if (i == at || is_space(input[i - 1])) {
      if (tokens.size() == wanted) {
        text_after_line = line;
        break;
      }
      tokens.push_back({std::string(1, input[i]), line, ids_on_line[line]++});
    } else {
      tokens.back().text += input[i];
    }
  }
  // What a fault at token `t` adds when the lines up to it do not hold two ids each:
  // the first line before its own that does not, or the token's place on its line.
  auto note = [&](const Token& t) -> std::string {
    for (auto [l, ids] : ids_on_line)
      if (l < t.line && ids != 2) return line_note(l, ids);
    if (t.on_line >= 2)
      return "; it is id " + std::to_string(t.on_line + 1) + " of its line, and ids are taken two at a time, across lines";
    return "";
  };

  std::map<int64_t, int32_t> dense_of;
  std::vector<int64_t> input_of;
  std::vector<int32_t> dense;
  for (const Token& t : tokens) {
    const std::string at_token = kName + ":" + std::to_string(t.line) + ": ";
    int64_t id = 0;
    error = read_id(t.text, id);
    if (!error.empty()) return failed(out, at_token + error + note(t));
    if (!dense_of.count(id)) {
      if (input_of.size() == size_t(nodes))
        return failed(out, at_token + "id " + std::to_string(id) + " is one more distinct id than the " +
                               plural(nodes, "node", "nodes") + " the count line declares" + note(t));
      dense_of[id] = static_cast<int32_t>(input_of.size());
      input_of.push_back(id);
    }
    dense.push_back(dense_of[id]);
  }
  // Too few pairs: the first line of other than two ids is told, as for any fault.
  std::string odd_note;
  for (auto [l, ids] : ids_on_line) {
    if (ids == 2) continue;
    odd_note = line_note(l, ids);
    break;
  }
  if (tokens.size() < wanted)
    return failed(out, kName + ": the count line declares " + plural(edges, "edge", "edges") +
                           ", but the input holds only " +
                           plural(tokens.size() / 2, "complete pair", "complete pairs") + odd_note);

  out.edge_list = counts;
  for (size_t i = 0; i < dense.size(); i += 2)
    out.edge_list += std::to_string(dense[i]) + "\t" + std::to_string(dense[i + 1]) + "\n";
  for (int32_t k = 0; k < nodes; k++)
    out.table += std::to_string(k) + "\t" + std::to_string(k < int32_t(input_of.size()) ? input_of[k] : 0) + "\n";
  out.unreached = size_t(nodes) - input_of.size();
  for (auto [l, ids] : ids_on_line) {
    if (ids == 2) continue;
    out.odd_line = l;
    out.odd_line_ids = ids;
    break;
  }
  out.ok = true;
  // Text after the last pair: told as far as the tool has read. With a line of more than
  // two ids, or on the last pair's line, a third column: the run fails then.
  if (wanted > 0 && text_after_line != 0) {
    out.text_after_line = text_after_line;
    const bool on_pair_line = text_after_line == tokens.back().line;
    const bool wide_line = out.odd_line != 0 && out.odd_line_ids > 2;
    if (wide_line || on_pair_line) {
      const uint64_t l = wide_line ? out.odd_line : text_after_line;
      const std::string ids = wide_line ? plural(out.odd_line_ids, "id", "ids") : "more than two ids";
      out.text_after_error = kName + ":" + std::to_string(l) + ": line " + std::to_string(l) + " holds " + ids +
                             ", and text follows the " + plural(edges, "pair", "pairs") +
                             " the count line declares: a third column (a weight, sign or time) is read as ids; "
                             "keep the first two (cut -f1,2) and run again";
    }
  }
  return out;
}

}  // namespace model
