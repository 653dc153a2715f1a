// Gzip files for the tests, made and read with zlib, so that the tool's own decoder and
// encoder are checked against another: one member of a text, and the text of a file of
// members. Used by the unit, differential and end-to-end tests.
#pragma once

#include <zlib.h>

#include <string>
#include <string_view>

namespace testing_gzip {

// One gzip member holding `text`, as zlib writes it: a 10-byte header without a name
// unless `header` asks for more, the deflate data, CRC-32 and length.
std::string gzip_member(std::string_view text, int level = Z_DEFAULT_COMPRESSION, gz_header* header = nullptr);

// A gzip file's text as zlib reads it, member after member, as far as it goes; `whole`
// when every member checked out and nothing else follows them.
struct Gunzipped {
  std::string text;
  bool whole = true;
};
Gunzipped gunzip(std::string_view file);

}  // namespace testing_gzip
