// Gzip members decoded by zlib, for the Windows build (and for Linux builds without
// ISA-L).
#include "codecs/gzip_codec.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <new>

namespace relabel::gzip {

namespace {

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

}  // namespace relabel::gzip
