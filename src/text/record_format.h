// The record line, "a<TAB>b" and the host's line end: the one line form of both output
// files and of standard output, and how an output holds its lines. Used by the edge
// phase's chunk output (edge lines and table rows) and the run (the echo and the edge
// list's first line).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "text/decimal_format.h"
#include "platform/platform.h"

namespace relabel {

// Room one record may need: two numbers, whose formatting stores whole words, a tab
// and a line end.
inline constexpr size_t kMaxRecordText = 2 * kDecimalWriteSpan + 1 + platform::kLineEnd.size();

// Text of a record of two dense ids at most (they are not negative, so ten digits each);
// the formatting may store up to kMaxRecordText bytes from the last record's start.
inline constexpr size_t kDenseRecordText = 2 * 10 + 1 + platform::kLineEnd.size();

// Text of a matching-table row at most: a dense id and an input id of up to 20 bytes.
inline constexpr size_t kTableRowText = 10 + 1 + 20 + platform::kLineEnd.size();

// Room for the edge lines of `text_bytes` of body text: a pair takes at least four bytes
// ("1 2\n"), one more may begin in the text before, and formatting stores whole words
// past the last record.
constexpr size_t edge_lines_room(size_t text_bytes) { return (text_bytes / 4 + 2) * kDenseRecordText + kMaxRecordText; }

// Room for `rows` matching-table rows, whole words stored past the last one included.
constexpr size_t table_rows_room(size_t rows) { return rows * kTableRowText + kMaxRecordText; }

// A record in two parts: its first value and what separates it from the second; then
// the second value and the line end. Each returns its end.
template <typename Value>
char* format_record_head(char* out, Value a) {
  out = write_decimal(out, a);
  *out++ = '\t';
  return out;
}
template <typename Value>
char* format_record_tail(char* out, Value b) {
  out = write_decimal(out, b);
  return std::copy(platform::kLineEnd.begin(), platform::kLineEnd.end(), out);
}

// The first part of an edge line (a dense id and its tab) in two words: a writer whose
// lines repeat their first value (a list sorted by source) stores it again from
// registers. Reading back text just stored would stall until the stores land.
class RecordHead {
 public:
  explicit RecordHead(uint32_t dense) : text_(decimal_words(dense)) {
    // The tab follows the digits (ten at most), in whichever word has room: chosen by a
    // mask, not a branch, as ids of 7 and 8 digits mix in any order.
    const uint64_t tab = uint64_t{'\t'} << (8 * (text_.size % 8));
    const uint64_t in_low = 0 - uint64_t{text_.size < 8};
    text_.low |= tab & in_low;
    text_.high |= tab & ~in_low;
    ++text_.size;
  }
  // Stores 16 bytes at `out`, within a number's room; returns the end of the head.
  char* store(char* out) const {
    static_assert(kDecimalWriteSpan >= 16);
    decimal_detail::store8(out, text_.low);
    decimal_detail::store8(out + 8, text_.high);
    return out + text_.size;
  }

 private:
  DecimalWords text_;
};

// Writes the record (a, b) at `out`, which has kMaxRecordText bytes; returns its end.
template <typename Value>
char* format_record(char* out, Value a, Value b) {
  return format_record_tail(format_record_head(out, a), b);
}

inline std::string record_line(int64_t a, int64_t b) {
  char text[kMaxRecordText];
  return std::string(text, format_record(text, a, b));
}

}  // namespace relabel
