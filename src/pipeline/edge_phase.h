// The edge phase: the body's pairs in, the edge list's lines and the matching table's
// rows out (those of the ids the pairs hold, then those no pair reached), on every
// processor the process may use; how, edge_phase.cpp's opening says. Used by the run.
#pragma once

#include <cstddef>
#include <cstdint>

#include "codecs/output_encoding.h"
#include "files/input_reader.h"
#include "files/output_file.h"
#include "console/progress.h"
#include "text/count_line.h"

namespace relabel {

struct EdgePhaseSettings {
  size_t chunk_size;  // body text per chunk
  unsigned workers;
  // How each output holds its lines: plain, or as units of a compressed format, one per
  // chunk, encoded side by side.
  const OutputEncoding& edge_encoding;
  const OutputEncoding& table_encoding;
};

struct EdgePhaseResult {
  size_t table_rows = 0;     // the distinct ids of the pairs: the rows a pair reached
  uint64_t ids_missing = 0;  // ids the count line asks for beyond the end of the input
  uint64_t odd_line = 0;     // the first body line whose ids read are neither none nor two; 0: none
  size_t odd_line_ids = 0;
  uint64_t text_used = 0;    // the input's text the run used, header included
  // Where text (a token) follows the last pair the count line declares, as far as the
  // text read shows: its line, 0 when none was seen; and whether it goes on the line of
  // that pair's target (a third column).
  uint64_t text_after_line = 0;
  bool text_after_on_pair_line = false;
};

// Reads the body (from the input line after the header), writes its edge lines to
// `edges` and the matching table's N rows to `table` (those of rows no pair reached
// hold 0; none are written when the body holds too few pairs). Throws the first fault in
// file order.
EdgePhaseResult relabel_edges(InputReader& input, CountLine counts, OutputFile& edges, OutputFile& table,
                              const EdgePhaseSettings& settings, Progress& progress);

}  // namespace relabel
