// Turns body text into input ids, following the token grammar (token_grammar.h). Used
// on every chunk by the edge phase's workers; tested directly by the unit tests.
#pragma once

#include <cstddef>
#include <cstdint>

#include "text/scan_result.h"

namespace relabel {

// The tally of a text `a` followed at once by a text `b`, from theirs: `a_lines` and
// `a_ids` are a's line feeds and ids, `b_lines` b's line feeds.
LineTally join_tallies(const LineTally& a, uint64_t a_lines, size_t a_ids, const LineTally& b, uint64_t b_lines);

// Scans at most `max_tokens` ids from [begin, end) into `out`, of int32_t or int64_t.
// Into int32_t it stops before the first id that needs more (`needs_64_bits`), so that
// files whose ids all fit 32 bits move half the bytes.
// The text must end on whitespace (end[-1]), end[0] must hold a non-whitespace byte,
// and kScanPadding bytes after end must be readable, so the inner loops need no bounds
// checks.
// Picks the vector scanner where the processor has it, else the word-at-a-time one:
// the same result from either.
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

// Counts the token ends in text[from, size) (from >= 1): bytes of whitespace whose byte
// before is none. Returns one past the end that brings `ended` to `wanted`, or 0 when
// none does, `ended` then counting them all. The chunk cutter finds the last id a count
// line asks for with it; the vector form where the processor has it, 64 bytes at a time.
size_t find_token_end(const char* text, size_t from, size_t size, uint64_t& ended, uint64_t wanted);
size_t find_token_end_by_bytes(const char* text, size_t from, size_t size, uint64_t& ended, uint64_t wanted);
size_t find_token_end_by_vectors(const char* text, size_t from, size_t size, uint64_t& ended, uint64_t wanted);
// Whether this processor has what the vector scanner is built for.
bool processor_has_vector_scan();

}  // namespace relabel
