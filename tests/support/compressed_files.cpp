// Each format's library, unit after unit, as far as the file goes.
#include "support/compressed_files.h"

#include <bzlib.h>
#include <lzma.h>
#include <zstd.h>

#include <cstring>
#include <stdexcept>

#include "support/gzip_files.h"

namespace testing_compressed {

namespace {

bool starts_with(std::string_view file, std::string_view magic) { return file.substr(0, magic.size()) == magic; }

// Frames and skippable frames one after another; libzstd skips the latter itself.
Decoded zstd_text(std::string_view file) {
  Decoded out{true};
  ZSTD_DCtx* context = ZSTD_createDCtx();
  ZSTD_inBuffer in{file.data(), file.size(), 0};
  size_t result = 0;
  for (;;) {
    char buffer[1 << 16];
    ZSTD_outBuffer chunk{buffer, sizeof buffer, 0};
    const size_t before = in.pos;
    result = ZSTD_decompressStream(context, &chunk, &in);
    if (ZSTD_isError(result)) break;
    out.text.append(buffer, chunk.pos);
    if (result == 0 && in.pos == in.size) break;       // the last frame is done
    if (chunk.pos == 0 && in.pos == before) break;     // the file ends inside a frame
  }
  out.whole = !ZSTD_isError(result) && result == 0;
  ZSTD_freeDCtx(context);
  return out;
}

// Streams one after another.
Decoded bzip2_text(std::string_view file) {
  Decoded out{true};
  size_t pos = 0;
  while (pos < file.size()) {
    bz_stream s{};
    if (BZ2_bzDecompressInit(&s, 0, 0) != BZ_OK) throw std::runtime_error("libbz2 refused to decompress");
    s.next_in = const_cast<char*>(file.data() + pos);
    s.avail_in = static_cast<unsigned>(file.size() - pos);
    int status = BZ_OK;
    while (status == BZ_OK) {
      char buffer[1 << 16];
      s.next_out = buffer;
      s.avail_out = sizeof buffer;
      status = BZ2_bzDecompress(&s);
      out.text.append(buffer, sizeof buffer - s.avail_out);
      if (status == BZ_OK && s.avail_in == 0 && s.avail_out == sizeof buffer) break;  // the file ends inside a stream
    }
    pos = file.size() - s.avail_in;
    BZ2_bzDecompressEnd(&s);
    if (status != BZ_STREAM_END) {
      out.whole = false;
      break;
    }
  }
  return out;
}

// Streams one after another, stream padding between them: liblzma's concatenated mode.
Decoded xz_text(std::string_view file) {
  Decoded out{true};
  lzma_stream s = LZMA_STREAM_INIT;
  if (lzma_stream_decoder(&s, UINT64_MAX, LZMA_CONCATENATED) != LZMA_OK)
    throw std::runtime_error("liblzma refused to decompress");
  s.next_in = reinterpret_cast<const uint8_t*>(file.data());
  s.avail_in = file.size();
  lzma_ret status = LZMA_OK;
  while (status == LZMA_OK) {
    uint8_t buffer[1 << 16];
    s.next_out = buffer;
    s.avail_out = sizeof buffer;
    status = lzma_code(&s, LZMA_FINISH);
    out.text.append(reinterpret_cast<char*>(buffer), sizeof buffer - s.avail_out);
  }
  lzma_end(&s);
  out.whole = status == LZMA_STREAM_END;
  return out;
}

}  // namespace

Decoded decode(std::string_view file) {
  if (starts_with(file, "\x1f\x8b")) {
    testing_gzip::Gunzipped g = testing_gzip::gunzip(file);
    return {true, g.text, g.whole};
  }
  if (starts_with(file, "\x28\xb5\x2f\xfd") ||
      (file.size() >= 4 && (file[0] & 0xf0) == 0x50 && file.substr(1, 3) == "\x2a\x4d\x18"))
    return zstd_text(file);
  if (file.size() >= 10 && starts_with(file, "BZh") && file[3] >= '1' && file[3] <= '9' &&
      (file.substr(4, 6) == "\x31\x41\x59\x26\x53\x59" || file.substr(4, 6) == "\x17\x72\x45\x38\x50\x90"))
    return bzip2_text(file);
  if (starts_with(file, std::string_view("\xfd" "7zXZ\0", 6))) return xz_text(file);
  return {};
}

bool legacy_lzma(std::string_view file) {
  constexpr size_t kHeaderSize = 13;
  if (file.size() < kHeaderSize || starts_with(file, std::string_view("\xfd" "7zXZ\0", 6)) ||
      starts_with(file, "LZIP"))
    return false;
  // liblzma's format detection on the header alone: .xz and .lz (ruled out above) or .lzma.
  lzma_stream s = LZMA_STREAM_INIT;
  // A header it takes asks for a dictionary: past the limit, it says so instead.
  constexpr uint64_t kMemoryLimit = uint64_t{1} << 20;
  if (lzma_auto_decoder(&s, kMemoryLimit, 0) != LZMA_OK) throw std::runtime_error("liblzma refused to decompress");
  uint8_t buffer[64];
  s.next_in = reinterpret_cast<const uint8_t*>(file.data());
  s.avail_in = kHeaderSize;
  s.next_out = buffer;
  s.avail_out = sizeof buffer;
  const lzma_ret status = lzma_code(&s, LZMA_RUN);
  lzma_end(&s);
  return status == LZMA_OK || status == LZMA_STREAM_END || status == LZMA_MEMLIMIT_ERROR;
}

}  // namespace testing_compressed
