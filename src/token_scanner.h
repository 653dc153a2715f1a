// Turns body text into input ids, following the token grammar (token_grammar.h). Used
// on every chunk by the edge phase's workers; tested directly by the unit tests.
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

// The tally of a text `a` followed at once by a text `b`, from theirs: `a_lines` and
// `a_ids` are a's line feeds and ids, `b_lines` b's line feeds.
LineTally join_tallies(const LineTally& a, uint64_t a_lines, size_t a_ids, const LineTally& b, uint64_t b_lines);

struct ScanResult {
  size_t tokens = 0;           // ids stored
  uint64_t lines = 0;          // line feeds passed before `stop`
  const char* stop = nullptr;  // where scanning stopped: after the last id, or at a bad token
  TokenError error = TokenError::none;
  const char* bad_end = nullptr;  // end of the bad token, when error != none
  bool needs_64_bits = false;     // 32-bit output: stopped at a valid id beyond 32 bits
  LineTally tally;                // the ids stored, by line, up to `stop`
};

// Scans at most `max_tokens` ids from [begin, end) into `out`, of int32_t or int64_t.
// Into int32_t it stops before the first id that needs more (`needs_64_bits`), so that
// files whose ids all fit 32 bits move half the bytes.
// The text must end on whitespace (end[-1]), end[0] must hold a non-whitespace byte,
// and kScanPadding bytes after end must be readable, so the inner loops need no bounds
// checks.
// Picks the vector scanner where the processor has it, else the word-at-a-time one:
// the same result from either.
inline constexpr size_t kScanPadding = 16;
template <typename Id>
ScanResult scan_ids(const char* begin, const char* end, Id* out, size_t max_tokens);

// The two scanners by name, for the tests, which hold them to each other. The vector
// scanner (AVX2 on x86-64, NEON on aarch64) only where vector_scan_available(): the
// build has it (RELABEL_VECTOR_SCAN) and the processor can run it.
template <typename Id>
ScanResult scan_ids_by_words(const char* begin, const char* end, Id* out, size_t max_tokens);
template <typename Id>
ScanResult scan_ids_by_vectors(const char* begin, const char* end, Id* out, size_t max_tokens);
bool vector_scan_available();
// Whether this processor has what the vector scanner is built for.
bool processor_has_vector_scan();

}  // namespace relabel
