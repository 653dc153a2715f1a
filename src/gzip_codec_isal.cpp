// The gzip codec on ISA-L's igzip, for the Linux build: several times faster than zlib
// in both directions on this tool's text. Level 1 compresses the edge list within 1%
// of gzip -6's size, at a fraction of its time.
#include "gzip_codec.h"

#include <isa-l/igzip_lib.h>

#include <algorithm>
#include <new>

namespace relabel::gzip {

namespace {

constexpr size_t kOutBufferSize = size_t{1} << 18;
constexpr uint32_t kLevel = 1;

// The library's counters are 32-bit: larger pieces go in several calls.
constexpr size_t kMaxPiece = size_t{1} << 30;

}  // namespace

struct MemberInflater::State {
  inflate_state stream;
};

MemberInflater::MemberInflater() : state_(std::make_unique<State>()) { start_unit(); }
MemberInflater::~MemberInflater() = default;

void MemberInflater::start_unit() {
  isal_inflate_init(&state_->stream);
  state_->stream.crc_flag = ISAL_GZIP;  // parse the gzip header, check the trailer
}

DecodeStep MemberInflater::decode(const unsigned char* in, size_t in_size, char* out,
                                             size_t out_size) {
  inflate_state& s = state_->stream;
  s.next_in = const_cast<uint8_t*>(in);
  s.avail_in = static_cast<uint32_t>(std::min(in_size, kMaxPiece));
  s.next_out = reinterpret_cast<uint8_t*>(out);
  s.avail_out = static_cast<uint32_t>(std::min(out_size, kMaxPiece));
  const uint32_t in_given = s.avail_in;
  const uint32_t out_given = s.avail_out;
  int status = isal_inflate(&s);
  DecodeStep step;
  step.used = in_given - s.avail_in;
  step.produced = out_given - s.avail_out;
  switch (status) {
    case ISAL_DECOMP_OK:
    case ISAL_END_INPUT:
    case ISAL_OUT_OVERFLOW:
      step.unit_end = s.block_state == ISAL_BLOCK_FINISH;
      break;
    case ISAL_INVALID_WRAPPER:
    case ISAL_UNSUPPORTED_METHOD:
      step.fault = CodecFault::bad_header;
      break;
    case ISAL_INCORRECT_CHECKSUM:
      // The trailer is checked once the data is done; before that, the failed check
      // was the header's CRC-16.
      step.fault = s.block_state == ISAL_BLOCK_INPUT_DONE || s.block_state == ISAL_BLOCK_FINISH ||
                           s.block_state == ISAL_CHECKSUM_CHECK
                       ? CodecFault::bad_check
                       : CodecFault::bad_header;
      break;
    default:
      step.fault = CodecFault::bad_data;
      break;
  }
  return step;
}

struct MemberDeflater::State {
  isal_zstream stream;
  std::unique_ptr<uint8_t[]> level_buffer = std::make_unique<uint8_t[]>(ISAL_DEF_LVL1_DEFAULT);
  std::unique_ptr<uint8_t[]> out = std::make_unique<uint8_t[]>(kOutBufferSize);
};

// A new member: a reset alone would not write the next member's gzip header.
static void start_member(isal_zstream& z, uint8_t* level_buffer) {
  isal_deflate_init(&z);
  z.level = kLevel;
  z.level_buf = level_buffer;
  z.level_buf_size = ISAL_DEF_LVL1_DEFAULT;
  z.gzip_flag = IGZIP_GZIP;
}

MemberDeflater::MemberDeflater() : state_(std::make_unique<State>()) {
  start_member(state_->stream, state_->level_buffer.get());
}

MemberDeflater::~MemberDeflater() = default;

void MemberDeflater::compress(const char* data, size_t size, bool last, const Sink& sink) {
  isal_zstream& z = state_->stream;
  if (z.internal_state.state == ZSTATE_END) start_member(z, state_->level_buffer.get());
  do {
    size_t piece = std::min(size, kMaxPiece);
    z.next_in = reinterpret_cast<uint8_t*>(const_cast<char*>(data));
    z.avail_in = static_cast<uint32_t>(piece);
    data += piece;
    size -= piece;
    z.end_of_stream = last && size == 0;
    z.flush = NO_FLUSH;
    do {
      z.next_out = state_->out.get();
      z.avail_out = static_cast<uint32_t>(kOutBufferSize);
      if (isal_deflate(&z) != COMP_OK) throw std::bad_alloc();  // only misuse can fail
      size_t produced = kOutBufferSize - z.avail_out;
      if (produced > 0) sink(reinterpret_cast<const char*>(state_->out.get()), produced);
    } while (z.avail_in > 0 || (z.end_of_stream && z.internal_state.state != ZSTATE_END));
  } while (size > 0);
}

}  // namespace relabel::gzip
