// Gzip as one of the compressed formats: members, told by their magic bytes, decoded
// and made by the gzip codec (gzip_codec.h says which library does each).
#include <algorithm>
#include <vector>

#include "codecs/compressed_format.h"
#include "codecs/gzip_codec.h"

namespace relabel {

namespace {

// Header bytes 2 and 3: the compression method, and flag bits that must be zero.
constexpr unsigned char kDeflateMethod = 8;
constexpr unsigned char kReservedFlags = 0xe0;

UnitStart starts_member(const unsigned char* bytes, size_t size) {
  if (bytes[0] != gzip::kMagic[0] || (size > 1 && bytes[1] != gzip::kMagic[1])) return UnitStart::no;
  return size < 2 ? UnitStart::too_short : UnitStart::yes;
}

// Both libraries check the method; only zlib refuses the reserved flag bits, which a
// gzip reader must: checked here, so that both builds refuse the same files.
CodecFault check_member_header(const unsigned char* bytes, size_t size, std::string&) {
  if (size >= 4 && (bytes[2] != kDeflateMethod || (bytes[3] & kReservedFlags))) return CodecFault::bad_header;
  return CodecFault::none;
}

// A member's size, where its header records it (RFC 1952's extra field; bgzip's "BC"
// subfield holds the member's size less one) and the bytes hold all of it; else 0.
size_t recorded_member_size(const unsigned char* bytes, size_t size) {
  constexpr unsigned char kExtraField = 4;
  if (size < 12 || !(bytes[3] & kExtraField)) return 0;
  const size_t extra_end = 12 + (bytes[10] | size_t{bytes[11]} << 8);
  for (size_t at = 12; at + 4 <= extra_end && at + 4 <= size;) {
    const size_t length = bytes[at + 2] | size_t{bytes[at + 3]} << 8;
    if (bytes[at] == 'B' && bytes[at + 1] == 'C' && length == 2 && at + 6 <= size) {
      const size_t member = (bytes[at + 4] | size_t{bytes[at + 5]} << 8) + 1;
      return member >= extra_end + 8 && member <= size ? member : 0;
    }
    at += 4 + length;
  }
  return 0;
}

class MemberEncoder final : public UnitEncoder {
 public:
  void encode(const char* text, size_t size, std::vector<char>& out) override {
    // Members follow each other as one stream for every gzip reader.
    do {
      const size_t piece = std::min(size, gzip::kMaxMemberText);
      deflater_.compress_member(text, piece, out);
      text += piece;
      size -= piece;
    } while (size > 0);
  }

 private:
  gzip::MemberDeflater deflater_;
};

}  // namespace

const CompressedFormat& gzip_format() {
  static const CompressedFormat format{
      .name = "gzip",
      .unit = "member",
      .bad_data = "invalid compressed data",
      .bad_check = "CRC-32 or length mismatch",
      .suffix = ".gz",
      .detect_size = 2,
      .starts_unit = starts_member,
      // The method and the flags, checked before the decoder sees the member.
      .header_size = [](const unsigned char*, size_t) { return size_t{4}; },
      .check_header = check_member_header,
      .unit_size = recorded_member_size,
      .decoder = [](unsigned) { return std::unique_ptr<UnitDecoder>(new gzip::MemberInflater()); },
      .encoder = [] { return std::unique_ptr<UnitEncoder>(new MemberEncoder()); },
  };
  return format;
}

}  // namespace relabel
