// Formats the messages carried by Failure.
// Used by every stage of the run.
#include "failure.h"

#include <cstring>

namespace relabel {

namespace {

// Bytes of a name that print as themselves; UTF-8 bytes of names stay readable.
bool plain(unsigned char c) { return c > 0x20 && c != 0x7f && c != '\'' && c != '\\'; }

// With `keep_high` false, bytes from 0x80 up are escaped too; file names pass true so that their
// UTF-8 stays readable. Quotes and backslashes are escaped so that the closing quote stays
// unambiguous.
void append_escaped(std::string& out, unsigned char c, bool keep_high) {
  static const char hex[] = "0123456789abcdef";
  switch (c) {
    case '\t': out += "\\t"; return;
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\'': out += "\\'"; return;
    case '\\': out += "\\\\"; return;
    default:
      if ((c >= 0x20 && c < 0x7f) || (keep_high && c >= 0x80)) {
        out += static_cast<char>(c);
      } else {
        // Two hex digits for each byte, high half first: 0x1b gives \x1b.
        out += "\\x";
        out += hex[c >> 4];
        out += hex[c & 15];
      }
  }
}

}  // namespace

[[noreturn]] void fail(std::string_view file, std::string_view what) {
  std::string msg = display_name(file);
  msg += ": ";
  msg += what;
  throw Failure(msg);
}

std::string message_at(std::string_view file, uint64_t line, std::string_view what) {
  std::string msg = display_name(file);
  msg += ':';
  msg += std::to_string(line);
  msg += ": ";
  msg += what;
  return msg;
}

[[noreturn]] void fail_at(std::string_view file, uint64_t line, std::string_view what) {
  throw Failure(message_at(file, line, what));
}

// `why` is appended with no separator, so a caller that passes one includes its own leading space
// or punctuation.
[[noreturn]] void fail_errno(std::string_view file, std::string_view what, int err, std::string_view why) {
  std::string msg(what);
  msg += ": ";
  msg += std::strerror(err);
  msg += why;
  fail(file, msg);
}

std::string display_name(std::string_view name) {
  bool needs_quotes = name.empty();
  // A space forces quotes although append_escaped leaves it as it is: the name "my file" shows as
  // 'my file'.
  for (char c : name) needs_quotes |= !plain(static_cast<unsigned char>(c));
  if (!needs_quotes) return std::string(name);
  std::string out = "'";
  for (char c : name) append_escaped(out, static_cast<unsigned char>(c), true);
  out += '\'';
  return out;
}

std::string display_text(std::string_view text, size_t limit) {
  std::string out = "'";
  // `limit` counts bytes of the text, not of the message: an escaped byte takes up to four
  // characters, so 40 bytes can print as 160.
  for (size_t i = 0; i < text.size() && i < limit; ++i)
    append_escaped(out, static_cast<unsigned char>(text[i]), false);
  out += '\'';
  if (text.size() > limit) out += "...";
  return out;
}

// For example, "-007" with `zeros` 2: the sign takes one byte, `first` moves from 1 to 3, and the
// total is 2 + 2, which gives '-7' (after 4 leading zeros). "000" keeps its last digit: '0' (after
// 2 leading zeros).
std::string display_number(std::string_view text, uint64_t zeros) {
  const size_t sign = !text.empty() && (text[0] == '+' || text[0] == '-') ? 1 : 0;
  size_t first = sign;
  while (first + 1 < text.size() && text[first] == '0') ++first;  // "0" itself stays
  zeros += first - sign;
  if (zeros == 0) return display_text(text);
  const std::string significant = std::string(text.substr(0, sign)) + std::string(text.substr(first));
  return display_text(significant) + " (after " + std::to_string(zeros) + " leading zero" + (zeros == 1 ? "" : "s") + ")";
}

}  // namespace relabel
