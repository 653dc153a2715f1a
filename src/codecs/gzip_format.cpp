// Gzip as one of the compressed formats: members, told by their magic bytes, decoded
// and made by the gzip codec (igzip or zlib, see gzip_codec.h).
#include <cstring>
#include <vector>

#include "codecs/compressed_format.h"
#include "codecs/gzip_codec.h"

namespace relabel {

namespace {

// Header bytes 2 and 3: the compression method, and the flags: optional fields, and bits
// that must be zero.
constexpr unsigned char kDeflateMethod = 8;
constexpr unsigned char kHeaderCrc = 0x02, kExtraField = 0x04, kFileName = 0x08, kComment = 0x10;
constexpr unsigned char kReservedFlags = 0xe0;
constexpr size_t kFixedHeader = 10;

UnitStart starts_member(const unsigned char* bytes, size_t size) {
  if (bytes[0] != gzip::kMagic[0] || (size > 1 && bytes[1] != gzip::kMagic[1])) return UnitStart::no;
  return size < 2 ? UnitStart::too_short : UnitStart::yes;
}

// The fixed part, then the optional fields the flags announce: an extra field of a given
// length, a file name and a comment ended by a zero byte, the header's own CRC-16.
size_t member_header_size(const unsigned char* bytes, size_t size) {
  if (size < kFixedHeader) return kFixedHeader;
  const unsigned char flags = bytes[3];
  size_t end = kFixedHeader;
  if (flags & kExtraField) {
    if (size < end + 2) return end + 2;
    end += 2 + (bytes[end] | size_t{bytes[end + 1]} << 8);
  }
  for (unsigned char text_field : {kFileName, kComment}) {
    if (!(flags & text_field)) continue;
    if (size <= end) return end + 1;
    const void* zero = std::memchr(bytes + end, 0, size - end);
    if (!zero) return size + 1;
    end = static_cast<size_t>(static_cast<const unsigned char*>(zero) - bytes) + 1;
  }
  return end + (flags & kHeaderCrc ? 2 : 0);
}

// Both libraries check the method; only zlib refuses the reserved flag bits, which a
// gzip reader must: checked here, so that both builds refuse the same files.
CodecFault check_member_header(const unsigned char* bytes, size_t size, std::string&) {
  if (size >= 4 && (bytes[2] != kDeflateMethod || (bytes[3] & kReservedFlags))) return CodecFault::bad_header;
  return CodecFault::none;
}

class MemberEncoder final : public UnitEncoder {
 public:
  void encode(const char* text, size_t size, std::vector<char>& out) override {
    deflater_.compress(text, size, /*last=*/true, [&](const char* data, size_t n) { out.insert(out.end(), data, data + n); });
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
      // A header in one piece (unless it is larger than the input's buffer): igzip
      // checks a header's CRC-16 wrongly when the header comes in two.
      .header_size = member_header_size,
      .check_header = check_member_header,
      .decoder = [] { return std::unique_ptr<UnitDecoder>(new gzip::MemberInflater()); },
      .encoder = [] { return std::unique_ptr<UnitEncoder>(new MemberEncoder()); },
  };
  return format;
}

}  // namespace relabel
