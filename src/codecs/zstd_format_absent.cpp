// Zstandard in a build without libzstd (a Windows build whose libzstd could not be built
// from the source of the version Debian ships): the format is still told by its bytes and
// its name, so that such a file or output is refused with a clear message, not taken as
// plain text.
#include "codecs/compressed_format.h"
#include "codecs/zstd_frame_start.h"

namespace relabel {

const CompressedFormat& zstd_format() {
  static const CompressedFormat format{
      .name = "zstd",
      .unit = "frame",
      .bad_data = "",
      .bad_check = "",
      .suffix = ".zst",
      .detect_size = 4,
      .starts_unit = starts_zstd_frame,
  };
  return format;
}

}  // namespace relabel
