// A string of bits, first bit in the high bit of the first byte, as bzip2 writes them:
// for cutting a bzip2 stream at block boundaries that fall at any bit and making each
// piece a stream of its own. Bits past the end of the last byte are kept zero.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace relabel {

class BitString {
 public:
  uint64_t size() const { return bits_; }
  const unsigned char* data() const { return bytes_.data(); }
  size_t byte_size() const { return bytes_.size(); }

  bool bit(uint64_t at) const { return (bytes_[at / 8] >> (7 - at % 8)) & 1; }

  // The `count` bits from `at` (count at most 64), as a number.
  uint64_t read(uint64_t at, unsigned count) const {
    uint64_t value = 0;
    for (unsigned i = 0; i < count; ++i) value = value << 1 | bit(at + i);
    return value;
  }

  void append_bit(bool value) {
    if (bits_ % 8 == 0) bytes_.push_back(0);
    if (value) bytes_.back() = static_cast<unsigned char>(bytes_.back() | 0x80u >> (bits_ % 8));
    ++bits_;
  }

  // The low `count` bits of `value`, its highest first.
  void append(uint64_t value, unsigned count) {
    for (unsigned i = count; i-- > 0;) append_bit((value >> i) & 1);
  }

  void append_bytes(const unsigned char* bytes, size_t count) {
    const unsigned shift = static_cast<unsigned>(bits_ % 8);
    if (shift == 0) {
      bytes_.insert(bytes_.end(), bytes, bytes + count);
    } else {
      size_t at = bytes_.size() - 1;  // the partial byte
      bytes_.resize(bytes_.size() + count);
      for (size_t i = 0; i < count; ++i, ++at) {
        bytes_[at] = static_cast<unsigned char>(bytes_[at] | bytes[i] >> shift);
        bytes_[at + 1] = static_cast<unsigned char>(bytes[i] << (8 - shift));
      }
    }
    bits_ += uint64_t{8} * count;
  }

  // The bits of `other` from `from` to its end.
  void append_from(const BitString& other, uint64_t from) {
    while (from % 8 != 0 && from < other.bits_) append_bit(other.bit(from++));
    const uint64_t whole = (other.bits_ - from) / 8;
    append_bytes(other.bytes_.data() + from / 8, static_cast<size_t>(whole));
    for (from += whole * 8; from < other.bits_; ++from) append_bit(other.bit(from));
  }

  // Keeps the first `bits`.
  void truncate(uint64_t bits) {
    bits_ = bits;
    bytes_.resize(static_cast<size_t>((bits + 7) / 8));
    if (bits % 8 != 0) bytes_.back() = static_cast<unsigned char>(bytes_.back() & (0xff00u >> (bits % 8)));
  }

  void clear() {
    bytes_.clear();
    bits_ = 0;
  }

 private:
  std::vector<unsigned char> bytes_;
  uint64_t bits_ = 0;
};

}  // namespace relabel
