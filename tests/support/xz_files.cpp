// Xz streams of many blocks, made with liblzma's threaded encoder.
#include "support/xz_files.h"

#include <lzma.h>

#include <stdexcept>

namespace testing_xz {

std::string xz_in_blocks(std::string_view text, size_t block_size) {
  lzma_mt options{};
  options.threads = 2;
  options.block_size = block_size;
  options.preset = 1;
  options.check = LZMA_CHECK_CRC64;
  lzma_stream stream = LZMA_STREAM_INIT;
  if (lzma_stream_encoder_mt(&stream, &options) != LZMA_OK) throw std::runtime_error("liblzma refused to compress");
  // The bound is reckoned for a stream of one block; the spare 4096 bytes take the headers and
  // index records of further blocks. Should they not fit, the loop below ends with an error, not
  // an overrun.
  std::string out(lzma_stream_buffer_bound(text.size()) + 4096, '\0');
  stream.next_in = reinterpret_cast<const uint8_t*>(text.data());
  stream.avail_in = text.size();
  stream.next_out = reinterpret_cast<uint8_t*>(out.data());
  stream.avail_out = out.size();
  lzma_ret status;
  // All the text is supplied up front, hence LZMA_FINISH from the first call.
  while ((status = lzma_code(&stream, LZMA_FINISH)) == LZMA_OK) {
  }
  out.resize(out.size() - stream.avail_out);
  // Before the check, so a failed run frees its threads and memory too.
  lzma_end(&stream);
  if (status != LZMA_STREAM_END) throw std::runtime_error("liblzma failed to compress");
  return out;
}

}  // namespace testing_xz
