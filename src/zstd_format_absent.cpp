// Zstandard in a build without libzstd (a Windows build whose libzstd could not be built
// from the source of the version Debian ships): the format is still told by its bytes and
// its name, so that such a file or output is refused with a clear message, not taken as
// plain text.
#include <algorithm>

#include "compressed_format.h"

namespace relabel {

namespace {

constexpr unsigned char kFrameMagic[4] = {0x28, 0xb5, 0x2f, 0xfd};
constexpr unsigned char kSkippableMagic[3] = {0x2a, 0x4d, 0x18};

UnitStart starts_frame(const unsigned char* bytes, size_t size) {
  const size_t n = std::min<size_t>(size, 4);
  const bool frame = std::equal(bytes, bytes + n, kFrameMagic);
  const bool skippable = (bytes[0] & 0xf0) == 0x50 && std::equal(bytes + 1, bytes + n, kSkippableMagic);
  if (!frame && !skippable) return UnitStart::no;
  return size < 4 ? UnitStart::too_short : UnitStart::yes;
}

}  // namespace

const CompressedFormat& zstd_format() {
  static const CompressedFormat format{
      .name = "zstd",
      .unit = "frame",
      .bad_data = "",
      .bad_check = "",
      .suffix = ".zst",
      .detect_size = 4,
      .starts_unit = starts_frame,
  };
  return format;
}

}  // namespace relabel
