// One whole run of the tool on one input path: header, edges, matching table, and the
// atomic commit of both output files. Used by main and, directly, by the tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "text/count_line.h"

namespace relabel {

struct RunOptions {
  size_t chunk_size = size_t{256} << 10;  // body text per chunk; at least 64
  unsigned workers = 0;                    // edge-phase workers; 0: one per usable processor
  int progress_fd = -1;                    // where a terminal's progress line goes, if any
};

struct RunReport {
  CountLine counts;
  uint64_t unreached_rows = 0;  // matching-table rows no pair reached (they hold 0)
  // The first body line that held ids, but not two (a third column, read as ids; or a
  // pair split across lines, which is valid): its number, 0 when none, and its ids.
  uint64_t odd_line = 0;
  size_t odd_line_ids = 0;
  // A compressed unit the run used that has no integrity check ("zstd frame 2"), if any.
  std::string unchecked_unit;
  // The line where text follows the last pair the count line declares, as far as the
  // text read shows (the count line may be stale); 0 when none was seen.
  uint64_t text_after_line = 0;
};

// "3 pairs the count line declares", for messages.
std::string pairs_declared(CountLine counts);

inline const char kEdgeListPrefix[] = "preprocessed_";
inline const char kTablePrefix[] = "matching_table_";

// Runs the tool on `path`, writing the count echo to `echo_fd`. Throws Failure; on
// failure no output file is created or changed.
RunReport relabel_file(const std::string& path, int echo_fd, const RunOptions& options = {});

}  // namespace relabel
