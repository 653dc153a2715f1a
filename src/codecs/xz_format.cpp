// Xz as one of the compressed formats, on liblzma: streams one after another, with
// stream padding (null bytes, four at a time) allowed between them, decoded with each
// block's integrity check verified, the blocks of a stream of several (xz -T) side by
// side on the run's workers; outputs made one stream per piece.
#include <lzma.h>

#include <algorithm>
#include <cstdint>
#include <new>
#include <vector>

#include "codecs/compressed_format.h"
#include "codecs/decoder_threads.h"
#include "platform/platform.h"

namespace relabel {

namespace {

// Preset 1, as `xz -1` makes (xz's default, 6, is many times slower for a few percent).
constexpr uint32_t kPreset = 1;

constexpr unsigned char kMagic[6] = {0xfd, '7', 'z', 'X', 'Z', 0x00};

UnitStart starts_stream(const unsigned char* bytes, size_t size) {
  const size_t n = std::min(size, sizeof kMagic);
  if (!std::equal(bytes, bytes + n, kMagic)) return UnitStart::no;
  return size < sizeof kMagic ? UnitStart::too_short : UnitStart::yes;
}

// The stream header's flags: a zero byte, then the check's type, 0 for none.
bool stream_unchecked(const unsigned char* bytes, size_t size) { return size >= 8 && (bytes[7] & 0x0f) == 0; }

// Stream padding: null bytes, a multiple of four.
size_t stream_padding(const unsigned char* bytes, size_t size) {
  size_t zeros = 0;
  while (zeros < size && bytes[zeros] == 0) ++zeros;
  return zeros & ~size_t{3};
}

class StreamDecoder final : public UnitDecoder {
 public:
  explicit StreamDecoder(unsigned threads) : threads_(threads) {
    if (threads_ <= 1) return;  // what the process may use is asked only when threads could help
    const uint64_t usable = platform::usable_memory();
    threads_ = std::max(1u, threads_that_fit(threads, usable));
    threaded_memory_ = side_by_side_memory(usable);
  }
  ~StreamDecoder() override { lzma_end(&stream_); }
  StreamDecoder(const StreamDecoder&) = delete;
  StreamDecoder& operator=(const StreamDecoder&) = delete;

  void start_unit() override {
    // One stream at a time, no memory limit: the caller decides what may follow one.
    // A stream of one block, or with its sizes unrecorded, is decoded on this thread by
    // either decoder; the threaded one, without LZMA_FAIL_FAST, hands out every byte
    // before a fault first, as the single-threaded one does.
    lzma_ret status = LZMA_PROG_ERROR;
#if LZMA_VERSION >= 50040002U  // the threaded decoder came with liblzma 5.4.0
    if (threads_ > 1) {
      lzma_mt options{};
      options.threads = threads_;
      options.memlimit_threading = threaded_memory_;
      options.memlimit_stop = UINT64_MAX;
      status = lzma_stream_decoder_mt(&stream_, &options);
      if (status == LZMA_MEM_ERROR) throw std::bad_alloc();
    }
#endif
    // One thread, or a liblzma built without threads.
    if (status != LZMA_OK && lzma_stream_decoder(&stream_, UINT64_MAX, 0) != LZMA_OK) throw std::bad_alloc();
  }

  DecodeStep decode(const unsigned char* in, size_t in_size, char* out, size_t out_size) override {
    stream_.next_in = in;
    stream_.avail_in = in_size;
    stream_.next_out = reinterpret_cast<uint8_t*>(out);
    stream_.avail_out = out_size;
    const lzma_ret status = lzma_code(&stream_, LZMA_RUN);
    DecodeStep step;
    step.used = in_size - stream_.avail_in;
    step.produced = out_size - stream_.avail_out;
    switch (status) {
      case LZMA_OK:
      case LZMA_BUF_ERROR:  // no progress possible: more input is needed
        break;
      case LZMA_STREAM_END:
        step.unit_end = true;
        break;
      case LZMA_MEM_ERROR:
        throw std::bad_alloc();
      case LZMA_FORMAT_ERROR:
      case LZMA_OPTIONS_ERROR:
        step.fault = CodecFault::bad_header;
        break;
      default:  // LZMA_DATA_ERROR: damage, or an integrity check that does not match
        step.fault = CodecFault::bad_data;
        break;
    }
    return step;
  }

 private:
  unsigned threads_;
  uint64_t threaded_memory_ = 0;
  lzma_stream stream_ = LZMA_STREAM_INIT;
};

class StreamEncoder final : public UnitEncoder {
 public:
  StreamEncoder() = default;
  ~StreamEncoder() override { lzma_end(&stream_); }
  StreamEncoder(const StreamEncoder&) = delete;
  StreamEncoder& operator=(const StreamEncoder&) = delete;

  void encode(const char* text, size_t size, std::vector<char>& out) override {
    // One encoder for every piece: starting it again on the same stream reuses its
    // memory (some MiB at preset 1), which a one-shot call would allocate each time.
    if (lzma_easy_encoder(&stream_, kPreset, LZMA_CHECK_CRC64) != LZMA_OK) throw std::bad_alloc();
    const size_t start = out.size();
    out.resize(start + lzma_stream_buffer_bound(size));
    stream_.next_in = reinterpret_cast<const uint8_t*>(text);
    stream_.avail_in = size;
    stream_.next_out = reinterpret_cast<uint8_t*>(out.data() + start);
    stream_.avail_out = out.size() - start;
    const lzma_ret status = lzma_code(&stream_, LZMA_FINISH);
    if (status != LZMA_STREAM_END) throw std::bad_alloc();  // the bound leaves room: only memory can fail
    out.resize(out.size() - stream_.avail_out);
  }

 private:
  lzma_stream stream_ = LZMA_STREAM_INIT;
};

}  // namespace

const CompressedFormat& xz_format() {
  static const CompressedFormat format{
      .name = "xz",
      .unit = "stream",
      .bad_data = "invalid compressed data or integrity check mismatch",
      .bad_check = "integrity check mismatch",
      .suffix = ".xz",
      .detect_size = sizeof kMagic,
      .starts_unit = starts_stream,
      // The stream header, whose flags tell the check (12 bytes).
      .header_size = [](const unsigned char*, size_t) { return size_t{12}; },
      .padding = stream_padding,
      .unchecked = stream_unchecked,
      .decoder = [](unsigned threads) { return std::unique_ptr<UnitDecoder>(new StreamDecoder(threads)); },
      .encoder = [] { return std::unique_ptr<UnitEncoder>(new StreamEncoder()); },
  };
  return format;
}

}  // namespace relabel
