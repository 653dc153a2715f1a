// Gzip members decoded by ISA-L's igzip, for the Linux build: several times faster than
// zlib on this tool's text. The member's header is read here, byte by byte as it comes
// and of any length (igzip would want it in one piece, and checks its CRC-16 wrongly
// otherwise); igzip decodes the data and checks the trailer.
#include "codecs/gzip_codec.h"

#include <isa-l/igzip_lib.h>
#include <zlib.h>

#include <algorithm>
#include <new>

namespace relabel::gzip {

namespace {

// The library's counters are 32-bit: larger pieces go in several calls.
constexpr size_t kMaxPiece = size_t{1} << 30;

constexpr unsigned char kHeaderCrc = 0x02, kExtraField = 0x04, kFileName = 0x08, kComment = 0x10;
constexpr size_t kFixedHeader = 10;

// A member's header, read as its bytes come (the method and the flags' reserved bits
// are checked before, by the gzip format): the fixed part, then the optional fields the
// flags announce (an extra field of a given length, a file name and a comment ended by a
// zero byte, the header's own CRC-16, checked).
class MemberHeader {
 public:
  void reset() { *this = MemberHeader(); }
  bool done() const { return part_ == Part::done; }
  // Takes header bytes from `in`; returns how many. False in `sound` for a CRC-16 that
  // does not match.
  size_t read(const unsigned char* in, size_t size, bool& sound) {
    size_t used = 0;
    sound = true;
    while (used < size && part_ != Part::done) {
      const unsigned char byte = in[used++];
      if (part_ != Part::crc) crc_ = crc32(crc_, &byte, 1);
      switch (part_) {
        case Part::fixed:
          if (have_ == 3) flags_ = byte;
          if (++have_ == kFixedHeader) next(Part::fixed);
          break;
        case Part::extra_length:
          extra_left_ |= size_t{byte} << (8 * have_);
          if (++have_ == 2) next(Part::extra_length);
          break;
        case Part::extra:
          if (--extra_left_ == 0) next(Part::extra);
          break;
        case Part::name:
        case Part::comment:
          if (byte == 0) next(part_);
          break;
        case Part::crc:
          stored_crc_ |= unsigned{byte} << (8 * have_);
          if (++have_ == 2) {
            sound = stored_crc_ == (crc_ & 0xffff);
            next(Part::crc);
          }
          break;
        case Part::done:
          break;
      }
    }
    return used;
  }

 private:
  enum class Part { fixed, extra_length, extra, name, comment, crc, done };
  // The part after `finished`, as the flags have it.
  void next(Part finished) {
    have_ = 0;
    switch (finished) {
      case Part::fixed:
        part_ = flags_ & kExtraField ? Part::extra_length : after_extra();
        return;
      case Part::extra_length:
        part_ = extra_left_ > 0 ? Part::extra : after_extra();
        return;
      case Part::extra:
        part_ = after_extra();
        return;
      case Part::name:
        part_ = after_name();
        return;
      case Part::comment:
        part_ = after_comment();
        return;
      case Part::crc:
      case Part::done:
        part_ = Part::done;
        return;
    }
  }
  Part after_extra() const { return flags_ & kFileName ? Part::name : after_name(); }
  Part after_name() const { return flags_ & kComment ? Part::comment : after_comment(); }
  Part after_comment() const { return flags_ & kHeaderCrc ? Part::crc : Part::done; }

  Part part_ = Part::fixed;
  size_t have_ = 0;
  unsigned char flags_ = 0;
  size_t extra_left_ = 0;
  unsigned stored_crc_ = 0;
  uLong crc_ = crc32(0, nullptr, 0);
};

}  // namespace

struct MemberInflater::State {
  inflate_state stream;
  MemberHeader header;
};

MemberInflater::MemberInflater() : state_(std::make_unique<State>()) { start_unit(); }
MemberInflater::~MemberInflater() = default;

void MemberInflater::start_unit() {
  state_->header.reset();
  isal_inflate_init(&state_->stream);
  state_->stream.crc_flag = ISAL_GZIP_NO_HDR_VER;  // the data, then the trailer checked
}

DecodeStep MemberInflater::decode(const unsigned char* in, size_t in_size, char* out,
                                             size_t out_size) {
  if (!state_->header.done()) {
    DecodeStep step;
    bool sound = true;
    step.used = state_->header.read(in, in_size, sound);
    if (!sound) step.fault = CodecFault::bad_header;
    return step;
  }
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
    case ISAL_INCORRECT_CHECKSUM:  // the trailer's CRC-32 or length
      step.fault = CodecFault::bad_check;
      break;
    default:
      step.fault = CodecFault::bad_data;
      break;
  }
  return step;
}

}  // namespace relabel::gzip
