// Zstandard as one of the compressed formats, on libzstd: frames, and skippable frames
// between them (parallel compressors write them), decoded with the content checksum
// checked when the frame has one; outputs made one frame per piece, with a checksum.
#include <zstd.h>
#include <zstd_errors.h>

#include <algorithm>
#include <new>
#include <vector>

#include "compressed_format.h"
#include "zstd_frame_start.h"

namespace relabel {

namespace {

// Level 3, zstd's own default: the edge list's text comes out no larger than `zstd -3`
// makes of it (the pieces are large enough that a frame each costs little).
constexpr int kLevel = 3;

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
      .decoder = [] { return std::unique_ptr<UnitDecoder>(new FrameDecoder()); },
      .encoder = [] { return std::unique_ptr<UnitEncoder>(new FrameEncoder()); },
  };
  return format;
}

}  // namespace relabel
