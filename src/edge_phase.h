// The edge phase: the body's pairs in, the edge list's lines and the matching table's
// rows out (those of the ids the pairs hold), on every processor the process may use
// (see run.cpp for the whole pipeline). Used by the run.
#pragma once

#include <cstddef>
#include <cstdint>

#include "count_line.h"
#include "input_reader.h"
#include "output_file.h"
#include "progress.h"
#include "record_format.h"

namespace relabel {

struct EdgePhaseSettings {
  size_t chunk_size;  // body text per chunk
  unsigned workers;
  OutputEncoding edge_encoding;
  OutputEncoding table_encoding;
};

struct EdgePhaseResult {
  size_t table_rows = 0;     // rows written: the distinct ids of the pairs
  uint64_t ids_missing = 0;  // ids the count line asks for beyond the end of the input
  uint64_t odd_line = 0;     // the first body line whose ids read are neither none nor two; 0: none
  size_t odd_line_ids = 0;
};

// Reads the body (from the input line after the header), writes its edge lines to
// `edges` and the matching-table rows of its ids to `table`. Throws the first fault in
// file order.
EdgePhaseResult relabel_edges(InputReader& input, CountLine counts, OutputFile& edges, OutputFile& table,
                              const EdgePhaseSettings& settings, Progress& progress);

}  // namespace relabel
