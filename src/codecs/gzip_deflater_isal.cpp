// Gzip members made by ISA-L's igzip, level 1, each in one stateless call: twice
// libdeflate's speed on this tool's text, within 1-3% of gzip -6's size. The x86-64
// build's writer; other processors use libdeflate (gzip_deflater_libdeflate.cpp).
#include "codecs/gzip_codec.h"

#include <isa-l/igzip_lib.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>

#include "platform/platform.h"

namespace relabel::gzip {

namespace {

// igzip's level-1 body on x86-64 (igzip_icf_body_h1_gr_bt.asm, as Debian's ISA-L 2.30
// has it) hashes the wrong word when a member starts: at .write_first_byte it shifts the
// register holding the stream's own address where the text's next bytes belong, so the
// third byte of the text is filed under crc32c((uint32_t)(stream address >> 16)) &
// hash mask. Which matches the member then finds, and so its bytes (always valid), depend
// on where the stream lies: one process in a hundred wrote other bytes for the same text.
// Each stream is therefore placed at an address whose hash has its low 13 bits (the
// widest mask of level 1; smaller members use fewer of them) zero: every member is made
// as from one and the same place.
constexpr uint32_t kWidestHashMask = IGZIP_LVL1_HASH_SIZE - 1;

// The crc32 instruction on a 32-bit word from zero: CRC-32C, bytes low first, a byte at
// a time through a table (the search below asks it thousands of times per encoder).
constexpr auto kCrc32cTable = [] {
  std::array<uint32_t, 256> table{};
  for (uint32_t byte = 0; byte < 256; ++byte) {
    uint32_t crc = byte;
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0x82f63b78u & (0u - (crc & 1)));
    table[byte] = crc;
  }
  return table;
}();

constexpr uint32_t crc32c(uint32_t word) {
  uint32_t crc = 0;
  for (int byte = 0; byte < 4; ++byte) crc = (crc >> 8) ^ kCrc32cTable[(crc ^ (word >> (8 * byte))) & 0xff];
  return crc;
}

// Places tried, 64 KiB apart in address >> 16, between 32 and 128 TiB: above a sanitizer's
// shadow memory, below the top of the 47-bit user space, where nothing else is mapped
// in practice. One in 8192 qualifies, so the places are about 512 MiB apart. Each encoder
// alive holds one (a run has at most 64 workers, with two encoders each), so 256 suffice.
constexpr uint64_t kFirstPlace = uint64_t{1} << 29, kPlacesEnd = uint64_t{1} << 31;
constexpr int kMostTries = 256;

// The stream, then its level buffer.
constexpr size_t kLevelBufferOffset = (sizeof(isal_zstream) + 63) & ~size_t{63};
constexpr size_t kStateBytes = kLevelBufferOffset + ISAL_DEF_LVL1_DEFAULT;

void* place_state() {
  int tries = 0;
  for (uint64_t place = kFirstPlace; place < kPlacesEnd && tries < kMostTries; ++place) {
    if ((crc32c(uint32_t(place)) & kWidestHashMask) != 0) continue;
    ++tries;
    if (void* memory = platform::allocate_zeroed_at(uintptr_t(place << 16), kStateBytes)) return memory;
  }
  throw std::bad_alloc();
}

}  // namespace

struct MemberDeflater::State {
  unsigned char* memory = static_cast<unsigned char*>(place_state());
  ~State() { platform::release_zeroed_at(memory, kStateBytes); }
};

MemberDeflater::MemberDeflater() : state_(std::make_unique<State>()) {}

MemberDeflater::~MemberDeflater() = default;

void MemberDeflater::compress_member(const char* text, size_t size, std::vector<char>& out) {
  // Room for stored blocks (5 bytes per 65535 of text), header and trailer: the stateless
  // call always fits there.
  const size_t room = size + 5 * (size / 65535 + 1) + 64;
  const size_t start = out.size();
  out.resize(start + room);
  isal_zstream& stream = *reinterpret_cast<isal_zstream*>(state_->memory);
  // The init leaves fields unset that the call reads; zeroed, no member sees what the one
  // before left there. The internal buffers after them serve only other levels.
  std::memset(&stream, 0, offsetof(isal_zstream, internal_state) + offsetof(isal_zstate, buffer));
  isal_deflate_stateless_init(&stream);
  stream.level = 1;
  stream.level_buf = state_->memory + kLevelBufferOffset;
  stream.level_buf_size = ISAL_DEF_LVL1_DEFAULT;
  stream.gzip_flag = IGZIP_GZIP;
  stream.next_in = reinterpret_cast<uint8_t*>(const_cast<char*>(text));
  stream.avail_in = static_cast<uint32_t>(size);
  stream.next_out = reinterpret_cast<uint8_t*>(out.data() + start);
  stream.avail_out = static_cast<uint32_t>(room);
  if (isal_deflate_stateless(&stream) != COMP_OK) throw std::bad_alloc();  // only misuse can fail
  out.resize(start + (room - stream.avail_out));
}

}  // namespace relabel::gzip
