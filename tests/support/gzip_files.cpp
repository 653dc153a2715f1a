// zlib's deflate and inflate, one member at a time.
#include "support/gzip_files.h"

#include <stdexcept>

namespace testing_gzip {

namespace {

constexpr int kGzipWindow = 15 + 16;  // the largest window, gzip wrapper only

}  // namespace

std::string gzip_member(std::string_view text, int level, gz_header* header) {
  z_stream z{};
  // The header must be set after the init and before the first deflate call, which the || keeps
  // to; zlib holds on to the pointer until the header is written.
  if (deflateInit2(&z, level, Z_DEFLATED, kGzipWindow, 8, Z_DEFAULT_STRATEGY) != Z_OK ||
      (header && deflateSetHeader(&z, header) != Z_OK))
    throw std::runtime_error("zlib refused to deflate");
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = static_cast<uInt>(text.size());
  std::string packed;
  int status;
  // With Z_FINISH, Z_OK means the buffer filled before the member was done: 150000 packed bytes
  // take three rounds, the last giving Z_STREAM_END.
  do {
    char buffer[1 << 16];
    z.next_out = reinterpret_cast<Bytef*>(buffer);
    z.avail_out = sizeof buffer;
    status = deflate(&z, Z_FINISH);
    packed.append(buffer, sizeof buffer - z.avail_out);
  } while (status == Z_OK);
  deflateEnd(&z);
  if (status != Z_STREAM_END) throw std::runtime_error("zlib did not finish a member");
  return packed;
}

Gunzipped gunzip(std::string_view file) {
  Gunzipped out;
  size_t pos = 0;
  // An empty file never enters the loop, so it gives empty text and stays whole.
  while (pos < file.size()) {
    z_stream z{};
    if (inflateInit2(&z, kGzipWindow) != Z_OK) throw std::runtime_error("zlib refused to inflate");
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(file.data() + pos));
    z.avail_in = static_cast<uInt>(file.size() - pos);
    int status = Z_OK;
    while (status == Z_OK) {
      char buffer[1 << 16];
      z.next_out = reinterpret_cast<Bytef*>(buffer);
      z.avail_out = sizeof buffer;
      // Input cut inside a member ends the loop too: with no progress possible, inflate gives
      // Z_BUF_ERROR.
      status = inflate(&z, Z_NO_FLUSH);
      out.text.append(buffer, sizeof buffer - z.avail_out);
    }
    // Inflate stops at the member's end: with 50 bytes in the file and 20 unread, the next starts
    // at 30.
    pos = file.size() - z.avail_in;
    inflateEnd(&z);
    if (status != Z_STREAM_END) {
      out.whole = false;
      break;
    }
  }
  return out;
}

}  // namespace testing_gzip
