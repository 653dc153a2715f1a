// Bzip2 streams of many blocks, as `bzip2 -1` writes them: blocks of 100 kB, which is
// what lets a reader decode them side by side.
#pragma once

#include <string>
#include <string_view>

namespace testing_bzip2 {

// `text` as one bzip2 stream of 100 kB blocks.
std::string bzip2_in_blocks(std::string_view text);

}  // namespace testing_bzip2
