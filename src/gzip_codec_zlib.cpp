// The gzip codec on zlib, for the Windows build (and for Linux builds without ISA-L).
// Level 1, as with igzip: the edge list's text compresses nearly as well as at level 6,
// several times faster.
#include "gzip_codec.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <new>

namespace relabel::gzip {

namespace {

constexpr size_t kOutBufferSize = size_t{1} << 18;
constexpr int kLevel = 1;
constexpr int kGzipWindow = 15 + 16;  // the largest window, gzip wrapper only

// zlib's counters are 32-bit: larger pieces go in several calls.
constexpr size_t kMaxPiece = size_t{1} << 30;

// zlib tells data faults apart only by its message.
CodecFault fault_of(const z_stream& z) {
  const char* msg = z.msg ? z.msg : "";
  if (std::strstr(msg, "header") || std::strstr(msg, "compression method")) return CodecFault::bad_header;
  if (std::strstr(msg, "data check") || std::strstr(msg, "length check")) return CodecFault::bad_check;
  return CodecFault::bad_data;
}

}  // namespace

struct MemberInflater::State {
  z_stream stream{};
  bool started = false;
};

MemberInflater::MemberInflater() : state_(std::make_unique<State>()) {
  if (inflateInit2(&state_->stream, kGzipWindow) != Z_OK) throw std::bad_alloc();
}

MemberInflater::~MemberInflater() { inflateEnd(&state_->stream); }

void MemberInflater::start_unit() { inflateReset(&state_->stream); }

DecodeStep MemberInflater::decode(const unsigned char* in, size_t in_size, char* out,
                                             size_t out_size) {
  z_stream& z = state_->stream;
  z.next_in = const_cast<Bytef*>(in);
  z.avail_in = static_cast<uInt>(std::min(in_size, kMaxPiece));
  z.next_out = reinterpret_cast<Bytef*>(out);
  z.avail_out = static_cast<uInt>(std::min(out_size, kMaxPiece));
  const uInt in_given = z.avail_in;
  const uInt out_given = z.avail_out;
  int status = ::inflate(&z, Z_NO_FLUSH);
  DecodeStep step;
  step.used = in_given - z.avail_in;
  step.produced = out_given - z.avail_out;
  switch (status) {
    case Z_OK:
    case Z_BUF_ERROR:  // no progress possible: more input or more room is needed
      break;
    case Z_STREAM_END:
      step.unit_end = true;
      break;
    case Z_MEM_ERROR:
      throw std::bad_alloc();
    case Z_NEED_DICT:  // a preset dictionary is never part of a gzip file
      step.fault = CodecFault::bad_header;
      break;
    default:
      step.fault = fault_of(z);
      break;
  }
  return step;
}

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
