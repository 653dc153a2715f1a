// Formatting and encoding a chunk's output pieces: the one place where the edge phase
// turns dense ids into record lines.
#include "pipeline/chunk_output.h"

#include <memory>
#include <string_view>

#include "text/record_format.h"

namespace relabel {

void OutputPiece::encode(PieceEncoder& encoder) {
  bytes_ = text_size == 0 ? std::string_view() : encoder.encode({text.get(), text_size}, packed);
}

char* OutputPiece::room(size_t size) {
  if (size > capacity) {
    text = std::make_unique_for_overwrite<char[]>(size);
    capacity = size;
  }
  return text.get();
}

ChunkOutput::ChunkOutput(size_t chunk_size) { edges.room(edge_lines_room(chunk_size)); }

void ChunkOutput::format_chunk(const Chunk& chunk, PieceEncoder& edge_encoder, PieceEncoder& table_encoder) {
  char* const edge_text = edges.text.get();
  char* out = edge_text;
  const int32_t* dense = chunk.dense.get();
  const int32_t* end = dense + chunk.used;
  if (chunk.leading_source && dense < end) out = format_record(out, *chunk.leading_source, *dense++);
  // A source repeating the line before's (a list sorted by source) is not formatted again.
  int32_t source = -1;
  RecordHead head(0);
  for (; end - dense >= 2; dense += 2) {
    if (dense[0] != source) head = RecordHead(static_cast<uint32_t>(source = dense[0]));
    out = format_record_tail(head.store(out), dense[1]);
  }
  edges.text_size = static_cast<size_t>(out - edge_text);

  char* const row_text = rows.room(table_rows_room(chunk.new_ids.size()));
  out = row_text;
  for (size_t i = 0; i < chunk.new_ids.size(); ++i)
    out = format_record(out, int64_t{chunk.first_new_dense} + int64_t(i), chunk.new_ids[i]);
  rows.text_size = static_cast<size_t>(out - row_text);

  edges.encode(edge_encoder);
  rows.encode(table_encoder);
}

void ChunkOutput::format_unreached_rows(uint64_t first_row, uint64_t count, PieceEncoder& table_encoder) {
  edges.clear();  // a range gives the edge list nothing
  char* const row_text = rows.room(table_rows_room(count));
  char* out = row_text;
  for (uint64_t row = first_row, end = row + count; row < end; ++row)
    out = format_record(out, int64_t(row), int64_t{0});
  rows.text_size = static_cast<size_t>(out - row_text);
  rows.encode(table_encoder);
}

}  // namespace relabel
