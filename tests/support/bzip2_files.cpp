// Bzip2 streams of many blocks, made with libbz2 at its smallest block size.
#include "support/bzip2_files.h"

#include <bzlib.h>

#include <stdexcept>

namespace testing_bzip2 {

std::string bzip2_in_blocks(std::string_view text) {
  std::string out(text.size() + text.size() / 100 + 601, '\0');  // libbz2's own bound
  unsigned size = static_cast<unsigned>(out.size());
  if (BZ2_bzBuffToBuffCompress(out.data(), &size, const_cast<char*>(text.data()), static_cast<unsigned>(text.size()),
                               1, 0, 0) != BZ_OK)
    throw std::runtime_error("libbz2 refused to compress");
  out.resize(size);
  return out;
}

}  // namespace testing_bzip2
