// The edge phase: the body's pairs in, the edge list's lines out, on every processor
// the process may use. Each worker takes one chunk at a time through every stage (see
// run.cpp for the whole pipeline); only the three stages that follow the file's order
// take turns. Used by the run.
#pragma once

#include <cstddef>
#include <cstdint>

#include "count_line.h"
#include "input_reader.h"
#include "matching_table.h"
#include "output_file.h"
#include "progress.h"
#include "record_writer.h"

namespace relabel {

struct EdgePhaseSettings {
  size_t chunk_size;  // body text per chunk
  unsigned workers;
  OutputEncoding encoding;
};

struct EdgePhaseResult {
  MatchingTable table;
  uint64_t ids_missing = 0;  // ids the count line asks for beyond the end of the input
};

// Reads the body (from the input line after the header) and writes its edge lines to
// `out`. Throws the first fault in file order.
EdgePhaseResult relabel_edges(InputReader& input, CountLine counts, OutputFile& out,
                              const EdgePhaseSettings& settings, Progress& progress);

}  // namespace relabel
