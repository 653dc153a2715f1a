// Turns body text into input ids, following the token grammar (token_grammar.h). Used
// on every chunk by the edge phase's workers; tested directly by the unit tests.
#pragma once

#include <cstddef>
#include <cstdint>

namespace relabel {

enum class TokenError { none, invalid, out_of_range };

struct ScanResult {
  size_t tokens = 0;           // ids stored
  uint64_t lines = 0;          // line feeds passed before `stop`
  const char* stop = nullptr;  // where scanning stopped: after the last id, or at a bad token
  TokenError error = TokenError::none;
  const char* bad_end = nullptr;  // end of the bad token, when error != none
  bool needs_64_bits = false;     // 32-bit output: stopped at a valid id beyond 32 bits
};

// Scans at most `max_tokens` ids from [begin, end) into `out`, of int32_t or int64_t.
// Into int32_t it stops before the first id that needs more (`needs_64_bits`), so that
// files whose ids all fit 32 bits move half the bytes.
// The text must end on whitespace (end[-1]), end[0] must hold a non-whitespace byte,
// and kScanPadding bytes after end must be readable, so the inner loops need no bounds
// checks.
inline constexpr size_t kScanPadding = 16;
template <typename Id>
ScanResult scan_ids(const char* begin, const char* end, Id* out, size_t max_tokens);

}  // namespace relabel
