// Units decoded ahead, side by side: for a format whose units tell their compressed size
// (zstd frames, bgzip's gzip members), the whole units that follow the one being read,
// among the compressed bytes already at hand, are decoded on threads of their own while
// the reader takes the text of the one before. Used by the compressed input in place of
// the format's decoder when the run has three workers or more.
#pragma once

#include <memory>

#include "codecs/compressed_format.h"

namespace relabel {

// A decoder that decodes ahead on up to `threads` threads, within the memory units
// decoded side by side may take; null when the format's units do not tell their size or
// no thread can start (the caller then decodes unit after unit).
std::unique_ptr<UnitDecoder> decoder_with_units_ahead(const CompressedFormat& format, unsigned threads);

// The compressed bytes the input should hold at once for units decoded ahead to overlap:
// several whole units of a parallel compressor (pzstd writes frames of 8 MiB of text).
inline constexpr size_t kPackedBytesAhead = size_t{8} << 20;

}  // namespace relabel
