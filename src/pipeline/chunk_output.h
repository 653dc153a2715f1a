// What a chunk gives the two output files: its edge lines and the table rows of the ids
// it met first (or a range of rows no pair reached), formatted and, for a compressed
// output, encoded as one unit each. Made side by side by the edge phase's format task
// and written in file order by its write task.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "codecs/output_encoding.h"
#include "pipeline/chunk.h"

namespace relabel {

// One output's share: its text, and what stands for it in the file (the text itself, or
// a unit of the output's compressed format made in `packed`). The text's room is
// allocated as needed, never zeroed: formatting overwrites it.
struct OutputPiece {
  // At least `size` bytes of room for the text; what it held before is lost.
  char* room(size_t size);
  // Sets bytes(): nothing for no text, else what `encoder` makes of it.
  void encode(PieceEncoder& encoder);
  // No text, and nothing for the file.
  void clear() {
    text_size = 0;
    bytes_ = {};
  }
  // What goes to the file.
  std::string_view bytes() const { return bytes_; }

  std::unique_ptr<char[]> text;
  size_t capacity = 0;
  size_t text_size = 0;
  std::vector<char> packed;

 private:
  std::string_view bytes_;
};

struct ChunkOutput {
  // Room for the edge lines of any chunk of `chunk_size` bytes of text, made at once so
  // that formatting never allocates; the table rows' room grows with a chunk's new ids,
  // mostly few.
  explicit ChunkOutput(size_t chunk_size);

  // The chunk's edge lines (the dense ids of its first `used` ids, a pair begun in the
  // chunk before first) and the rows of its new ids; each through its output's encoder.
  void format_chunk(const Chunk& chunk, PieceEncoder& edge_encoder, PieceEncoder& table_encoder);
  // Rows [first_row, first_row + count) with input id 0: rows no pair reached. The edge
  // list gets nothing.
  void format_unreached_rows(uint64_t first_row, uint64_t count, PieceEncoder& table_encoder);

  OutputPiece edges;
  OutputPiece rows;
};

}  // namespace relabel
