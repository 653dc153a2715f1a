// What a scan of a text gives (ids stored, lines passed, how the ids fall on lines, the
// bad token that stopped it), and the padding the scanner reads past a text. Made by the
// scanner's steps (token_scan_state.h), read by the edge phase through token_scanner.h.
#pragma once

#include <cstddef>
#include <cstdint>

namespace relabel {

enum class TokenError { none, invalid, out_of_range };

// How the ids of a text fall on its lines, so that a user whose lines hold other than
// two ids (a third column of weights or times, which is read as ids) can be told. Kept
// by the scanner at the cost of one comparison per id; lines are judged whole in file
// order by the edge phase, which joins a line cut between two texts.
struct LineTally {
  static constexpr uint64_t kNoLine = UINT64_MAX;
  size_t head = 0;  // ids before the first line feed (all of them when there is none)
  size_t tail = 0;  // ids after the last line feed (all of them when there is none)
  // The first line that begins and ends inside the text and holds ids, but not two.
  uint64_t odd_line = kNoLine;  // line feeds before it
  size_t odd_first = 0;         // index of its first id
  size_t odd_ids = 0;
};

struct ScanResult {
  size_t tokens = 0;           // ids stored
  uint64_t lines = 0;          // line feeds passed before `stop`
  const char* stop = nullptr;  // where scanning stopped: after the last id, or at a bad token
  TokenError error = TokenError::none;
  const char* bad_end = nullptr;  // end of the bad token, when error != none
  bool needs_64_bits = false;     // 32-bit output: stopped at a valid id beyond 32 bits
  LineTally tally;                // the ids stored, by line, up to `stop`
};

// Bytes after a text's end that the scanner may read: its inner loops need no bounds checks.
inline constexpr size_t kScanPadding = 16;

}  // namespace relabel
