// Gzip members made by zlib, in every build. Its output depends on the text alone, so
// the same input gives the same bytes on every run and for any number of workers
// (igzip's level 1, faster still, was seen to choose between equally valid encodings
// from run to run on one machine). Level 1: 6-14% larger than gzip -6 makes of edge
// lists and tables, in a sixth of its time; level 4, the first within 5% of it, takes
// three times as long as level 1.
#include "codecs/gzip_codec.h"

#include <zlib.h>

#include <algorithm>
#include <new>

namespace relabel::gzip {

namespace {

constexpr size_t kOutBufferSize = size_t{1} << 18;
constexpr int kLevel = 1;
constexpr int kGzipWindow = 15 + 16;  // the largest window, gzip wrapper only

// zlib's counters are 32-bit: larger pieces go in several calls.
constexpr size_t kMaxPiece = size_t{1} << 30;

}  // namespace

struct MemberDeflater::State {
  z_stream stream{};
  bool ended = false;
  std::unique_ptr<unsigned char[]> out = std::make_unique<unsigned char[]>(kOutBufferSize);
};

MemberDeflater::MemberDeflater() : state_(std::make_unique<State>()) {
  if (deflateInit2(&state_->stream, kLevel, Z_DEFLATED, kGzipWindow, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::bad_alloc();
}

MemberDeflater::~MemberDeflater() { deflateEnd(&state_->stream); }

void MemberDeflater::compress(const char* data, size_t size, bool last, const Sink& sink) {
  z_stream& z = state_->stream;
  if (state_->ended) deflateReset(&z);
  state_->ended = last;
  do {
    size_t piece = std::min(size, kMaxPiece);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
    z.avail_in = static_cast<uInt>(piece);
    data += piece;
    size -= piece;
    const int flush = last && size == 0 ? Z_FINISH : Z_NO_FLUSH;
    int status;
    do {
      z.next_out = state_->out.get();
      z.avail_out = static_cast<uInt>(kOutBufferSize);
      status = deflate(&z, flush);
      if (status == Z_STREAM_ERROR) throw std::bad_alloc();  // only misuse can fail
      size_t produced = kOutBufferSize - z.avail_out;
      if (produced > 0) sink(reinterpret_cast<const char*>(state_->out.get()), produced);
    } while (z.avail_in > 0 || z.avail_out == 0 || (flush == Z_FINISH && status != Z_STREAM_END));
  } while (size > 0);
}

}  // namespace relabel::gzip
