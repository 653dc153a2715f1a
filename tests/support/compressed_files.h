// Compressed files as the formats' own libraries read them, for the oracle of the
// differential test and the fuzzer: gzip with zlib, zstd with libzstd, bzip2 with libbz2
// and xz with liblzma, each through its plain decoder, independent of the tool's input.
#pragma once

#include <string>
#include <string_view>

namespace testing_compressed {

struct Decoded {
  bool compressed = false;  // the file starts as a gzip, zstd, bzip2 or xz file
  std::string text;         // its text, unit after unit, as far as it goes
  bool whole = true;        // every unit checked out and nothing else follows them
};
Decoded decode(std::string_view file);

// Whether the file begins with a header liblzma takes for the legacy .lzma format
// (LZMA-Alone), which the tool refuses.
bool legacy_lzma(std::string_view file);

}  // namespace testing_compressed
