// The legacy .lzma format (LZMA-Alone), told by its 13-byte header only to be refused:
// it has no integrity check, so damage inside it could pass unseen, and relabel reads
// only compressed files whose damage it can tell. Its bytes would otherwise be read as
// text and fail with a message about the count line.
#include <bit>
#include <cstdint>

#include "codecs/compressed_format.h"

namespace relabel {

namespace {

constexpr size_t kHeaderSize = 13;

// The header as liblzma tells it: the properties byte (lc, lp, pb: below 9 * 5 * 5, with
// lc + lp at most 4), a dictionary size as xz and lzma write it (2^n or 2^n + 2^(n-1),
// all ones, or 0) and the text's size (unknown: all ones; or below 2^38). Plain text
// cannot begin so: its dictionary size bytes would be four printable bytes, which no
// such value has.
bool usual_properties(unsigned char byte) {
  const unsigned lc = byte % 9, lp = byte / 9 % 5;
  return byte < 225 && lc + lp <= 4;
}

UnitStart starts_stream(const unsigned char* bytes, size_t size) {
  if (!usual_properties(bytes[0])) return UnitStart::no;
  if (size < kHeaderSize) return UnitStart::too_short;
  uint32_t dictionary = 0;
  for (int i = 4; i >= 1; --i) dictionary = dictionary << 8 | bytes[i];
  uint64_t text_size = 0;
  for (int i = 12; i >= 5; --i) text_size = text_size << 8 | bytes[i];
  const uint32_t top = std::bit_floor(dictionary);
  const bool usual_dictionary = dictionary == UINT32_MAX || dictionary == top || dictionary == top + top / 2;
  const bool usual_size = text_size == UINT64_MAX || text_size < (uint64_t{1} << 38);
  return usual_dictionary && usual_size ? UnitStart::yes : UnitStart::no;
}

}  // namespace

const CompressedFormat& legacy_lzma_format() {
  static const CompressedFormat format{
      .name = "lzma",
      .unit = "stream",
      .bad_data = "",
      .bad_check = "",
      .suffix = "",
      .detect_size = kHeaderSize,
      .starts_unit = starts_stream,
      .refusal = "the legacy .lzma format has no integrity check, so damage in it could pass unseen; "
                 "convert it to xz first (xz -dc FILE.lzma | xz > FILE.xz)",
  };
  return format;
}

}  // namespace relabel
