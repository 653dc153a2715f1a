// The body's token rule, written for speed: the word-at-a-time scanner, which runs on
// any processor (one table lookup per separator byte, and the digits of a token found
// and converted eight bytes at a time), and the choice between it and the vector
// scanner where the processor has one.
#include "text/token_scanner.h"

#include "text/token_scan_state.h"

namespace relabel {

LineTally join_tallies(const LineTally& a, uint64_t a_lines, size_t a_ids, const LineTally& b, uint64_t b_lines) {
  LineTally joined = b_lines == 0 ? a : b;
  if (a_lines == 0) {
    joined.head = a.head + b.head;
    if (b_lines == 0) joined.tail = joined.head;
    if (joined.odd_line != LineTally::kNoLine) joined.odd_first += a_ids;
  } else if (b_lines == 0) {
    joined.tail = a.tail + b.head;
  } else {
    joined.head = a.head;
    joined.tail = b.tail;
    const size_t middle = a.tail + b.head;  // the line a's last line feed begins
    if (a.odd_line != LineTally::kNoLine) {
      joined.odd_line = a.odd_line, joined.odd_first = a.odd_first, joined.odd_ids = a.odd_ids;
    } else if (middle != 0 && middle != 2) {
      joined.odd_line = a_lines, joined.odd_first = a_ids - a.tail, joined.odd_ids = middle;
    } else if (b.odd_line != LineTally::kNoLine) {
      joined.odd_line = a_lines + b.odd_line, joined.odd_first = a_ids + b.odd_first, joined.odd_ids = b.odd_ids;
    }
  }
  return joined;
}

template <typename Id>
ScanResult scan_ids_by_words(const char* begin, const char* end, Id* out, size_t max_tokens) {
  scan_state::ScanState<Id> scan{out};
  return scan_state::scan_words(scan, reinterpret_cast<const unsigned char*>(begin),
                                reinterpret_cast<const unsigned char*>(end), max_tokens);
}

bool vector_scan_available() {
#ifdef RELABEL_VECTOR_SCAN
  static const bool available = processor_has_vector_scan();
  return available;
#else
  return false;
#endif
}

template <typename Id>
ScanResult scan_ids(const char* begin, const char* end, Id* out, size_t max_tokens) {
#ifdef RELABEL_VECTOR_SCAN
  if (vector_scan_available()) return scan_ids_by_vectors(begin, end, out, max_tokens);
#endif
  return scan_ids_by_words(begin, end, out, max_tokens);
}

size_t find_token_end_by_bytes(const char* text, size_t from, size_t size, uint64_t& ended, uint64_t wanted) {
  for (size_t i = from; i < size; ++i) {
    if (token_grammar::is_space(text[i]) && !token_grammar::is_space(text[i - 1]) && ++ended == wanted) return i + 1;
  }
  return 0;
}

size_t find_token_end(const char* text, size_t from, size_t size, uint64_t& ended, uint64_t wanted) {
#ifdef RELABEL_VECTOR_SCAN
  if (vector_scan_available()) return find_token_end_by_vectors(text, from, size, ended, wanted);
#endif
  return find_token_end_by_bytes(text, from, size, ended, wanted);
}

template ScanResult scan_ids(const char*, const char*, int32_t*, size_t);
template ScanResult scan_ids(const char*, const char*, int64_t*, size_t);
template ScanResult scan_ids_by_words(const char*, const char*, int32_t*, size_t);
template ScanResult scan_ids_by_words(const char*, const char*, int64_t*, size_t);

}  // namespace relabel
