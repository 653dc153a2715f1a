// Gzip members decoded by ISA-L's igzip, for the Linux build: several times faster than
// zlib on this tool's text.
#include "codecs/gzip_codec.h"

#include <isa-l/igzip_lib.h>

#include <algorithm>
#include <new>

namespace relabel::gzip {

namespace {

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

}  // namespace relabel::gzip
