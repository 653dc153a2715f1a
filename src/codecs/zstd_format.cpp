// Zstandard as one of the compressed formats, on libzstd: frames, and skippable frames
// between them (parallel compressors write them), decoded with the content checksum
// checked when the frame has one; outputs made one frame per piece, with a checksum.
#include <zstd.h>
#include <zstd_errors.h>

#include <algorithm>
#include <cstdint>
#include <new>
#include <string>
#include <vector>

#include "codecs/compressed_format.h"
#include "codecs/zstd_frame_start.h"

namespace relabel {

namespace {

// Level 1: on edge lists and tables it is both faster and smaller than zstd's default
// level 3 (its matches are at least 6 bytes long; the 5-byte matches level 3 also takes
// cost more than the digits they stand for). The pieces are large enough that a frame
// each costs little.
constexpr int kLevel = 1;

// The largest window a frame may ask for: libzstd's default limit, which `zstd -d` also
// keeps without --memory (a frame made with --long=31 asks for 2 GiB).
constexpr uint64_t kMaxWindow = uint64_t{1} << 27;

// A frame header (RFC 8878, 3.1.1.1): the magic, a descriptor byte, a window byte unless
// the frame is one segment, a dictionary id and the content size, each of a length the
// descriptor gives. A skippable frame's header is its magic and its length.
struct FrameHeader {
  size_t size = 0;
  bool skippable = false;
  uint64_t window = 0;
  unsigned window_log = 0;  // of a window given by its descriptor (at most 31 is sound)
  bool has_dictionary = false;
  bool has_checksum = false;
};

FrameHeader frame_header(const unsigned char* bytes, size_t size) {
  FrameHeader header;
  if ((bytes[0] & 0xf0) == 0x50) {
    header.skippable = true;
    header.size = 8;
    return header;
  }
  if (size < 5) return header.size = 5, header;
  const unsigned char descriptor = bytes[4];
  const unsigned content_size_flag = descriptor >> 6;
  const bool single_segment = descriptor & 0x20;
  const size_t dictionary_size = size_t{1} << (descriptor & 3) >> 1;  // 0, 1, 2, 4
  header.has_checksum = descriptor & 0x04;
  const size_t content_size_size = content_size_flag == 0 ? (single_segment ? 1 : 0) : size_t{1} << content_size_flag;
  header.size = 5 + (single_segment ? 0 : 1) + dictionary_size + content_size_size;
  if (size < header.size) return header;
  const unsigned char* field = bytes + 5;
  if (!single_segment) {
    const unsigned exponent = field[0] >> 3, mantissa = field[0] & 7;
    header.window_log = 10 + exponent;
    const uint64_t base = uint64_t{1} << header.window_log;
    header.window = base + base / 8 * mantissa;
    ++field;
  }
  for (size_t i = 0; i < dictionary_size; ++i) header.has_dictionary |= field[i] != 0;
  field += dictionary_size;
  if (single_segment) {  // the window is the content
    uint64_t content = 0;
    for (size_t i = content_size_size; i-- > 0;) content = content << 8 | field[i];
    header.window = content + (content_size_size == 2 ? 256 : 0);
  }
  return header;
}

size_t frame_header_size(const unsigned char* bytes, size_t size) { return frame_header(bytes, size).size; }

// libzstd says only "dictionary mismatch" or "frame requires too much memory": here the
// frame's own figures, and what the user can do.
CodecFault check_frame_header(const unsigned char* bytes, size_t size, std::string& reason) {
  const FrameHeader header = frame_header(bytes, size);
  if (header.skippable || size < header.size) return CodecFault::none;
  if (header.window_log > 31) return CodecFault::bad_header;  // no zstd frame asks for more
  if (header.has_dictionary) {
    reason = "needs a dictionary, which relabel does not have";
    return CodecFault::unreadable;
  }
  if (header.window > kMaxWindow) {
    const uint64_t mib = (header.window + (uint64_t{1} << 20) - 1) >> 20;
    reason = "needs a window of " + std::to_string(mib) + " MiB, and relabel reads windows of at most " +
             std::to_string(kMaxWindow >> 20) + " MiB; decompress it first (zstd -d --memory=" + std::to_string(mib) +
             "MB), or into a FIFO for relabel to read (zstd -dc --memory=" + std::to_string(mib) + "MB FILE > FIFO)";
    return CodecFault::unreadable;
  }
  return CodecFault::none;
}

size_t whole_frame_size(const unsigned char* bytes, size_t size) {
  const size_t frame = ZSTD_findFrameCompressedSize(bytes, size);
  return ZSTD_isError(frame) ? 0 : frame;
}

bool frame_unchecked(const unsigned char* bytes, size_t size) {
  const FrameHeader header = frame_header(bytes, size);
  return !header.skippable && size >= header.size && !header.has_checksum;
}

class FrameDecoder final : public UnitDecoder {
 public:
  FrameDecoder() : context_(ZSTD_createDCtx()) {
    if (!context_) throw std::bad_alloc();
  }
  ~FrameDecoder() override { ZSTD_freeDCtx(context_); }
  FrameDecoder(const FrameDecoder&) = delete;
  FrameDecoder& operator=(const FrameDecoder&) = delete;

  void start_unit() override { ZSTD_DCtx_reset(context_, ZSTD_reset_session_only); }

  DecodeStep decode(const unsigned char* in, size_t in_size, char* out, size_t out_size) override {
    ZSTD_inBuffer input{in, in_size, 0};
    ZSTD_outBuffer output{out, out_size, 0};
    const size_t result = ZSTD_decompressStream(context_, &output, &input);
    DecodeStep step;
    step.used = input.pos;
    step.produced = output.pos;
    if (ZSTD_isError(result)) {
      switch (ZSTD_getErrorCode(result)) {
        case ZSTD_error_memory_allocation:
          throw std::bad_alloc();
        case ZSTD_error_checksum_wrong:
          step.fault = CodecFault::bad_check;
          break;
        case ZSTD_error_prefix_unknown:
        case ZSTD_error_frameParameter_unsupported:
        case ZSTD_error_frameParameter_windowTooLarge:
          step.fault = CodecFault::bad_header;
          break;
        default:
          step.fault = CodecFault::bad_data;
          break;
      }
    } else {
      // 0: the frame is done, its checksum checked, and all of it handed out.
      step.unit_end = result == 0;
    }
    return step;
  }

 private:
  ZSTD_DCtx* context_;
};

class FrameEncoder final : public UnitEncoder {
 public:
  FrameEncoder() : context_(ZSTD_createCCtx()) {
    if (!context_) throw std::bad_alloc();
    ZSTD_CCtx_setParameter(context_, ZSTD_c_compressionLevel, kLevel);
    ZSTD_CCtx_setParameter(context_, ZSTD_c_checksumFlag, 1);  // as the zstd program writes
  }
  ~FrameEncoder() override { ZSTD_freeCCtx(context_); }
  FrameEncoder(const FrameEncoder&) = delete;
  FrameEncoder& operator=(const FrameEncoder&) = delete;

  void encode(const char* text, size_t size, std::vector<char>& out) override {
    const size_t start = out.size();
    out.resize(start + ZSTD_compressBound(size));
    const size_t written = ZSTD_compress2(context_, out.data() + start, out.size() - start, text, size);
    if (ZSTD_isError(written)) throw std::bad_alloc();  // the bound leaves room: only memory can fail
    out.resize(start + written);
  }

 private:
  ZSTD_CCtx* context_;
};

}  // namespace

const CompressedFormat& zstd_format() {
  static const CompressedFormat format{
      .name = "zstd",
      .unit = "frame",
      .bad_data = "invalid compressed data",
      .bad_check = "content checksum mismatch",
      .suffix = ".zst",
      .detect_size = 4,
      .starts_unit = starts_zstd_frame,
      .header_size = frame_header_size,
      .check_header = check_frame_header,
      .unchecked = frame_unchecked,
      .unit_size = whole_frame_size,
      .decoder = [](unsigned) { return std::unique_ptr<UnitDecoder>(new FrameDecoder()); },
      .encoder = [] { return std::unique_ptr<UnitEncoder>(new FrameEncoder()); },
  };
  return format;
}

}  // namespace relabel
