// Gzip members made by libdeflate, level 1, each in one whole-buffer call: the member
// depends on its text alone.
#include "codecs/gzip_codec.h"

#include <libdeflate.h>

#include <new>

namespace relabel::gzip {

struct MemberDeflater::State {
  libdeflate_compressor* compressor = libdeflate_alloc_compressor(1);
  ~State() { libdeflate_free_compressor(compressor); }
};

MemberDeflater::MemberDeflater() : state_(std::make_unique<State>()) {
  if (!state_->compressor) throw std::bad_alloc();
}

MemberDeflater::~MemberDeflater() = default;

void MemberDeflater::compress_member(const char* text, size_t size, std::vector<char>& out) {
  const size_t start = out.size();
  out.resize(start + libdeflate_gzip_compress_bound(state_->compressor, size));
  const size_t made = libdeflate_gzip_compress(state_->compressor, text, size, out.data() + start, out.size() - start);
  if (made == 0) throw std::bad_alloc();  // the bound always holds the member
  out.resize(start + made);
}

}  // namespace relabel::gzip
