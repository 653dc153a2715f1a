// The run: header phase, edge phase, table phase, then both outputs are committed.
// Nothing is renamed into place unless every step before succeeded.
#include "run.h"

#include <cstring>

#include "body_reader.h"
#include "edge_writer.h"
#include "failure.h"
#include "input_reader.h"
#include "platform.h"
#include "progress.h"
#include "output_file.h"
#include "read_ahead.h"
#include "record_writer.h"

namespace relabel {

namespace {

constexpr size_t kMaxCountLine = size_t{1} << 20;
constexpr size_t kBlocksInFlight = 4;

CountLine read_header(InputReader& input) {
  std::string count_line;
  for (int line = 1; line <= 3; ++line) {
    if (!input.read_line(line == 3 ? &count_line : nullptr, kMaxCountLine))
      fail(input.name(), "no count line: the input has only " + std::to_string(line - 1) +
                             (line == 2 ? " line" : " lines"));
  }
  if (count_line.size() > kMaxCountLine)
    fail_at(input.name(), 3, "count line longer than " + std::to_string(kMaxCountLine) + " bytes");
  CountLineResult parsed = parse_count_line(count_line);
  if (!parsed.error.empty()) fail_at(input.name(), 3, parsed.error);
  return parsed.counts;
}

void echo_counts(int fd, CountLine counts) {
  std::string line = record_line(counts.nodes, counts.edges);
  if (int err = platform::write_all(fd, line.data(), line.size()))
    throw Failure(std::string("standard output: write error: ") + std::strerror(err));
}

// Renaming an output over the input would destroy it, and two outputs that are one file
// would leave only the table.
void check_outputs(const InputReader& input, const OutputFile& edges, const OutputFile& table) {
  for (const OutputFile* output : {&edges, &table})
    if (output->would_replace(input.identity())) fail(output->name(), "output would replace the input");
  if (table.same_file_as(edges)) fail(table.name(), "both outputs name the same file");
}

// An output named *.gz is written gzip-compressed.
OutputEncoding encoding_of(const OutputFile& file) {
  return file.name().ends_with(".gz") ? OutputEncoding::gzip : OutputEncoding::plain;
}

// Writes the edge list's body; returns the matching table the pairs filled.
MatchingTable write_edges(InputReader& input, CountLine counts, RecordWriter<int32_t>& out,
                          const RunOptions& options, Progress& progress) {
  EdgeWriter edges(input.name(), counts.nodes, out);
  BodyReader body(input, 2 * uint64_t(counts.edges), /*first_line=*/5);
  {
    progress.start("pairs", uint64_t(counts.edges));
    ReadAhead blocks(body, options.block_size, kBlocksInFlight);
    uint64_t ids_done = 0;
    while (IdBlock* block = blocks.next()) {
      edges.write(*block);
      if (block->bad_token) std::rethrow_exception(block->bad_token);
      ids_done += block->id_count;
      blocks.release(block);
      progress.update(ids_done / 2);
    }
  }
  if (body.tokens_left() > 0) {
    uint64_t pairs = (2 * uint64_t(counts.edges) - body.tokens_left()) / 2;
    fail(input.name(), "the count line declares " + std::to_string(counts.edges) +
                           (counts.edges == 1 ? " edge" : " edges") + ", but the input holds only " +
                           std::to_string(pairs) + (pairs == 1 ? " complete pair" : " complete pairs"));
  }
  return edges.take_table();
}

}  // namespace

RunReport relabel_file(const std::string& path, int echo_fd, const RunOptions& options) {
  InputReader input(path);
  RunReport report;
  report.counts = read_header(input);
  const CountLine counts = report.counts;

  // Both outputs are checked and created before any pair is read, so a name that cannot
  // be written is reported at once, not after the whole edge phase.
  OutputFile edge_file(kEdgeListPrefix + path);
  OutputFile table_file(kTablePrefix + path);
  check_outputs(input, edge_file, table_file);
  edge_file.create();
  table_file.create();
  echo_counts(echo_fd, counts);
  input.read_line(nullptr, 0);  // line 4 is not used

  Progress progress(options.progress_fd);
  MatchingTable table;
  {
    RecordWriter<int32_t> edge_lines(edge_file, encoding_of(edge_file));
    edge_lines.write(counts.nodes, counts.edges);
    table = write_edges(input, counts, edge_lines, options, progress);
    edge_lines.finish();
    edge_file.close();
  }

  RecordWriter<int64_t> rows(table_file, encoding_of(table_file));
  progress.start("table rows", uint64_t(counts.nodes));
  for (size_t dense = 0; dense < size_t(counts.nodes); ++dense) {
    rows.write(int64_t(dense), dense < table.size() ? table[dense] : 0);
    progress.update(dense + 1);
  }
  rows.finish();
  progress.finish();
  table_file.close();

  commit_outputs(edge_file, table_file);
  report.unreached_rows = size_t(counts.nodes) - table.size();
  return report;
}

}  // namespace relabel
