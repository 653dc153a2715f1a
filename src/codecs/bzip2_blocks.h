// The blocks of a bzip2 stream decoded side by side on threads of their own, ahead of
// the reader (bzip2_blocks.cpp). Used by the bzip2 format when the run has workers to
// spare.
#pragma once

#include <cstdint>
#include <memory>

#include "codecs/compressed_format.h"

namespace relabel {

// For tests: cuts where no magic is, as a magic that is only data would cut a block.
struct Bzip2TestCuts {
  uint64_t every = 0;              // this many bits after each cut
  uint64_t before_each_magic = 0;  // this many bits before each magic found
};

// A decoder of bzip2 streams whose blocks are decoded on up to `threads` threads, as
// many as the memory the process may use allows; null when not one can be had (the
// caller then decodes on its own thread).
std::unique_ptr<UnitDecoder> bzip2_block_decoder(unsigned threads, Bzip2TestCuts cuts = {});

}  // namespace relabel
