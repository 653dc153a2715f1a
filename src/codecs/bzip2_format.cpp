// Bzip2 as one of the compressed formats, on libbz2: streams one after another (as
// parallel compressors write them), decoded with their block and stream CRCs checked,
// their blocks side by side on the run's workers (bzip2_blocks.h); outputs made one
// stream per piece.
#include "platform/compiler.h"  // first: bzlib.h brings in <windows.h> on Windows
#include <bzlib.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "codecs/bzip2_blocks.h"
#include "codecs/compressed_format.h"

namespace relabel {

namespace {

// Level 9, bzip2's own default: 900 kB blocks, as `bzip2 -9` makes.
constexpr int kLevel = 9;

// libbz2's counters are 32-bit: larger pieces go in several calls.
constexpr size_t kMaxPiece = size_t{1} << 30;

// "BZh", the block size '1' to '9', then the magic of a first block or of the end of an
// empty stream: ten bytes that plain text hardly begins with.
constexpr size_t kStartSize = 10;
constexpr unsigned char kBlockMagic[6] = {0x31, 0x41, 0x59, 0x26, 0x53, 0x59};
constexpr unsigned char kEndMagic[6] = {0x17, 0x72, 0x45, 0x38, 0x50, 0x90};

UnitStart starts_stream(const unsigned char* bytes, size_t size) {
  unsigned char pattern[kStartSize] = {'B', 'Z', 'h', 0};
  const size_t n = std::min(size, kStartSize);
  for (size_t i = 0; i < n; ++i) {
    if (i == 3) {
      if (bytes[i] < '1' || bytes[i] > '9') return UnitStart::no;
    } else if (i < 3 ? bytes[i] != pattern[i] : bytes[i] != kBlockMagic[i - 4] && bytes[i] != kEndMagic[i - 4]) {
      return UnitStart::no;
    }
  }
  // The block magic and the end magic differ in their first byte: the rest must follow it.
  if (n > 4) {
    const unsigned char* magic = bytes[4] == kBlockMagic[0] ? kBlockMagic : kEndMagic;
    if (std::memcmp(bytes + 4, magic, n - 4) != 0) return UnitStart::no;
  }
  return size < kStartSize ? UnitStart::too_short : UnitStart::yes;
}

class StreamDecoder final : public UnitDecoder {
 public:
  StreamDecoder() = default;
  ~StreamDecoder() override { end(); }
  StreamDecoder(const StreamDecoder&) = delete;
  StreamDecoder& operator=(const StreamDecoder&) = delete;

  void start_unit() override {
    end();
    stream_ = bz_stream{};
    if (BZ2_bzDecompressInit(&stream_, 0, 0) != BZ_OK) throw std::bad_alloc();
    open_ = true;
  }

  DecodeStep decode(const unsigned char* in, size_t in_size, char* out, size_t out_size) override {
    stream_.next_in = reinterpret_cast<char*>(const_cast<unsigned char*>(in));
    stream_.avail_in = static_cast<unsigned>(std::min(in_size, kMaxPiece));
    stream_.next_out = out;
    stream_.avail_out = static_cast<unsigned>(std::min(out_size, kMaxPiece));
    const unsigned in_given = stream_.avail_in, out_given = stream_.avail_out;
    const int status = BZ2_bzDecompress(&stream_);
    DecodeStep step;
    step.used = in_given - stream_.avail_in;
    step.produced = out_given - stream_.avail_out;
    switch (status) {
      case BZ_OK:
        break;
      case BZ_STREAM_END:
        step.unit_end = true;
        break;
      case BZ_MEM_ERROR:
        throw std::bad_alloc();
      case BZ_DATA_ERROR_MAGIC:
        step.fault = CodecFault::bad_header;
        break;
      default:  // BZ_DATA_ERROR: damage, or a block or stream CRC that does not match
        step.fault = CodecFault::bad_data;
        break;
    }
    return step;
  }

 private:
  void end() {
    if (open_) BZ2_bzDecompressEnd(&stream_);
    open_ = false;
  }

  bz_stream stream_{};
  bool open_ = false;
};

class StreamEncoder final : public UnitEncoder {
 public:
  void encode(const char* text, size_t size, std::vector<char>& out) override {
    // The library's own bound: 1% more than the text, and 600 bytes.
    const size_t start = out.size();
    const size_t bound = size + size / 100 + 601;
    out.resize(start + bound);
    unsigned written = static_cast<unsigned>(bound);
    const int status = BZ2_bzBuffToBuffCompress(out.data() + start, &written, const_cast<char*>(text),
                                                static_cast<unsigned>(size), kLevel, 0, 0);
    if (status != BZ_OK) throw std::bad_alloc();  // the bound leaves room: only memory can fail
    out.resize(start + written);
  }
};

}  // namespace

const CompressedFormat& bzip2_format() {
  static const CompressedFormat format{
      .name = "bzip2",
      .unit = "stream",
      .bad_data = "invalid compressed data or CRC mismatch",
      .bad_check = "CRC mismatch",
      .suffix = ".bz2",
      .detect_size = kStartSize,
      .starts_unit = starts_stream,
      // Blocks side by side when the run has workers to spare.
      .decoder = [](unsigned threads) {
        std::unique_ptr<UnitDecoder> blocks = threads > 1 ? bzip2_block_decoder(threads) : nullptr;
        return blocks ? std::move(blocks) : std::unique_ptr<UnitDecoder>(new StreamDecoder());
      },
      .encoder = [] { return std::unique_ptr<UnitEncoder>(new StreamEncoder()); },
  };
  return format;
}

}  // namespace relabel
