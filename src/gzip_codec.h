// Gzip's two directions behind one small interface, so that nothing else in the tool
// knows which library does the work: ISA-L's igzip on Linux (gzip_codec_isal.cpp),
// zlib in the Windows build (gzip_codec_zlib.cpp). Used by the gzip input and by the
// record writer for outputs named *.gz.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>

namespace relabel::gzip {

// Every gzip member starts with these two bytes.
inline constexpr unsigned char kMagic[2] = {0x1f, 0x8b};

// What can be wrong inside one member.
enum class Fault { none, bad_header, bad_data, bad_check };

// Decompresses one gzip member at a time, checking its header and its trailer (CRC-32
// and length); the caller starts each member, so that it decides what may follow one.
class MemberInflater {
 public:
  MemberInflater();
  ~MemberInflater();
  MemberInflater(const MemberInflater&) = delete;
  MemberInflater& operator=(const MemberInflater&) = delete;

  void start_member();

  struct Step {
    size_t used = 0;      // compressed bytes consumed
    size_t produced = 0;  // bytes written to `out`
    bool member_end = false;  // the trailer was read and checked: the member is whole
    Fault fault = Fault::none;
  };
  // Stops when the input is used up, `out` is full, the member ends or a fault is found.
  // Bytes after the member's end are left unused.
  Step inflate(const unsigned char* in, size_t in_size, char* out, size_t out_size);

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
