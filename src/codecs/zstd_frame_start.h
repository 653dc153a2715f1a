// How a zstd frame, or a skippable frame, begins: shared by the zstd format and by its
// stand-in in a build without libzstd, which must still tell zstd data apart.
#pragma once

#include <algorithm>
#include <cstddef>

#include "codecs/compressed_format.h"

namespace relabel {

// A frame starts with 28 b5 2f fd; a skippable frame with 5? 2a 4d 18.
inline UnitStart starts_zstd_frame(const unsigned char* bytes, size_t size) {
  constexpr unsigned char kFrameMagic[4] = {0x28, 0xb5, 0x2f, 0xfd};
  constexpr unsigned char kSkippableMagic[3] = {0x2a, 0x4d, 0x18};
  const size_t n = std::min<size_t>(size, 4);
  const bool frame = std::equal(bytes, bytes + n, kFrameMagic);
  const bool skippable = (bytes[0] & 0xf0) == 0x50 && std::equal(bytes + 1, bytes + n, kSkippableMagic);
  if (!frame && !skippable) return UnitStart::no;
  return size < 4 ? UnitStart::too_short : UnitStart::yes;
}

}  // namespace relabel
