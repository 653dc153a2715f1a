// Xz files as parallel compressors write them (xz -T): one stream of many blocks, each
// block's sizes recorded, which is what lets a reader decode the blocks side by side.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace testing_xz {

// `text` as one xz stream of blocks of `block_size` bytes of text each (the last one
// shorter), preset 1, CRC-64 checks.
std::string xz_in_blocks(std::string_view text, size_t block_size);

}  // namespace testing_xz
