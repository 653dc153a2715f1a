// Gzip's two directions behind one small interface, so that nothing else in the tool
// knows which library does the work: members are decoded by ISA-L's igzip where it is
// installed (gzip_inflater_isal.cpp) and made by it too on x86-64 (gzip_deflater_isal.cpp),
// by libdeflate on other processors (gzip_deflater_libdeflate.cpp); else by zlib
// (gzip_inflater_zlib.cpp, gzip_deflater_zlib.cpp: the Windows build, and builds with
// RELABEL_USE_ISAL or RELABEL_USE_LIBDEFLATE OFF). Used only by the gzip
// format's description (gzip_format.cpp), through which the compressed input and the
// outputs reach it.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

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

// The most text one member holds: zlib counts in 32 bits.
inline constexpr size_t kMaxMemberText = size_t{1} << 30;

// Makes gzip members, each from its text alone: the same text gives the same bytes
// whatever came before it, on any thread.
class MemberDeflater {
 public:
  MemberDeflater();
  ~MemberDeflater();
  MemberDeflater(const MemberDeflater&) = delete;
  MemberDeflater& operator=(const MemberDeflater&) = delete;

  // Appends to `out` one whole member (header to trailer) holding the `size` bytes at
  // `text`, at most kMaxMemberText.
  void compress_member(const char* text, size_t size, std::vector<char>& out);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace relabel::gzip
