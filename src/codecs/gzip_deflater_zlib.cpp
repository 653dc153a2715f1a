// Gzip members made by zlib's level 1: the builds without libdeflate (the Windows build,
// and RELABEL_USE_LIBDEFLATE=OFF). Its output depends on the text alone; 10-15% larger
// than gzip -6 makes of edge lists and tables, in 1.6 times libdeflate's time.
#include "codecs/gzip_codec.h"

#include <zlib.h>

#include <new>

namespace relabel::gzip {

namespace {

constexpr int kLevel = 1;
constexpr int kGzipWindow = 15 + 16;  // the largest window, gzip wrapper only

}  // namespace

struct MemberDeflater::State {
  z_stream stream{};
};

MemberDeflater::MemberDeflater() : state_(std::make_unique<State>()) {
  if (deflateInit2(&state_->stream, kLevel, Z_DEFLATED, kGzipWindow, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::bad_alloc();
}

MemberDeflater::~MemberDeflater() { deflateEnd(&state_->stream); }

void MemberDeflater::compress_member(const char* text, size_t size, std::vector<char>& out) {
  z_stream& z = state_->stream;
  deflateReset(&z);
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text));
  z.avail_in = static_cast<uInt>(size);  // size <= kMaxMemberText
  const size_t start = out.size();
  // deflateBound's room always holds the whole member: one call makes it.
  out.resize(start + deflateBound(&z, z.avail_in));
  z.next_out = reinterpret_cast<Bytef*>(out.data() + start);
  z.avail_out = static_cast<uInt>(out.size() - start);
  if (deflate(&z, Z_FINISH) != Z_STREAM_END) throw std::bad_alloc();  // only misuse can fail
  out.resize(out.size() - z.avail_out);
}

}  // namespace relabel::gzip
