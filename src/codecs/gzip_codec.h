// Gzip's two directions behind one small interface, so that nothing else in the tool
// knows which library does the work: members are decoded by ISA-L's igzip where it is
// installed (gzip_inflater_isal.cpp), else by zlib (gzip_inflater_zlib.cpp: the Windows
// build, and any build with RELABEL_USE_ISAL=OFF), and made by zlib in every build
// (gzip_deflater.cpp). Used only by the gzip format's description (gzip_format.cpp),
// through which the compressed input and the outputs reach it.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>

#include "codecs/compressed_format.h"

namespace relabel::gzip {

// Every gzip member starts with these two bytes.
inline constexpr unsigned char kMagic[2] = {0x1f, 0x8b};

// Decompresses one gzip member at a time, checking its header and its trailer (CRC-32
// and length).
class MemberInflater final : public UnitDecoder {
 public:
  MemberInflater();
  ~MemberInflater() override;
  MemberInflater(const MemberInflater&) = delete;
  MemberInflater& operator=(const MemberInflater&) = delete;

  void start_unit() override;
  DecodeStep decode(const unsigned char* in, size_t in_size, char* out, size_t out_size) override;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Compresses one stream into one gzip member.
class MemberDeflater {
 public:
  // Receives the compressed bytes as they are produced.
  using Sink = std::function<void(const char* data, size_t size)>;

  MemberDeflater();
  ~MemberDeflater();
  MemberDeflater(const MemberDeflater&) = delete;
  MemberDeflater& operator=(const MemberDeflater&) = delete;

  // Compresses all `size` bytes; `last` ends the member (header to trailer), and the
  // next call starts another.
  void compress(const char* data, size_t size, bool last, const Sink& sink);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace relabel::gzip
