// The vector scanner: 64 bytes at a time it finds the separators and line feeds as bit
// masks (AVX2 on x86-64, NEON on aarch64), so that the next token's start is known
// without waiting for this one to be read, and the reading of several tokens overlaps.
// Tokens are read and stored as by the word-at-a-time scanner, which takes the last
// bytes of the text. Picked by scan_ids where the processor has it.
#include "platform/compiler.h"
#include "text/token_grammar.h"
#include "text/token_scan_state.h"
#include "text/token_scanner.h"

#if RELABEL_X86_64
#include <immintrin.h>
#elif RELABEL_AARCH64
#include <arm_neon.h>
#else
#error "the vector scanner is built for x86-64 and aarch64 only"
#endif

namespace relabel {

namespace {

// Bit i stands for byte i of a block.
struct BlockMasks {
  uint64_t space;      // whitespace: ' ', '\t', '\n', '\v', '\f', '\r'
  uint64_t line_feed;  // '\n'
};

constexpr size_t kBlock = 64;

#if RELABEL_X86_64

// The masks of 32 bytes, in the low 32 bits.
RELABEL_VECTOR_TARGET RELABEL_ALWAYS_INLINE inline BlockMasks half_masks(__m256i bytes) {
  // '\t' to '\r' are 9 to 13: byte - 9 is at most 4 for them alone (unsigned).
  const __m256i less_nine = _mm256_sub_epi8(bytes, _mm256_set1_epi8(9));
  const __m256i control = _mm256_cmpeq_epi8(_mm256_min_epu8(less_nine, _mm256_set1_epi8(4)), less_nine);
  const __m256i blank = _mm256_cmpeq_epi8(bytes, _mm256_set1_epi8(' '));
  return {static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_or_si256(control, blank))),
          static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(bytes, _mm256_set1_epi8('\n'))))};
}

RELABEL_VECTOR_TARGET RELABEL_ALWAYS_INLINE inline BlockMasks block_masks(const unsigned char* p) {
  const BlockMasks low = half_masks(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)));
  const BlockMasks high = half_masks(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32)));
  return {low.space | high.space << 32, low.line_feed | high.line_feed << 32};
}

#else

// One bit per byte of four 16-byte comparisons, byte i to bit i.
inline uint64_t bits_of(uint8x16_t a, uint8x16_t b, uint8x16_t c, uint8x16_t d) {
  const uint8x16_t weights = {1, 2, 4, 8, 16, 32, 64, 128, 1, 2, 4, 8, 16, 32, 64, 128};
  uint8x16_t ab = vpaddq_u8(vandq_u8(a, weights), vandq_u8(b, weights));
  uint8x16_t cd = vpaddq_u8(vandq_u8(c, weights), vandq_u8(d, weights));
  uint8x16_t all = vpaddq_u8(ab, cd);
  all = vpaddq_u8(all, all);
  return vgetq_lane_u64(vreinterpretq_u64_u8(all), 0);
}

inline BlockMasks block_masks(const unsigned char* p) {
  uint8x16_t space[4], feed[4];
  for (int i = 0; i < 4; ++i) {
    const uint8x16_t bytes = vld1q_u8(p + 16 * i);
    // '\t' to '\r' are 9 to 13: byte - 9 is at most 4 for them alone (unsigned).
    const uint8x16_t control = vcleq_u8(vsubq_u8(bytes, vdupq_n_u8(9)), vdupq_n_u8(4));
    space[i] = vorrq_u8(control, vceqq_u8(bytes, vdupq_n_u8(' ')));
    feed[i] = vceqq_u8(bytes, vdupq_n_u8('\n'));
  }
  return {bits_of(space[0], space[1], space[2], space[3]), bits_of(feed[0], feed[1], feed[2], feed[3])};
}

#endif

template <typename Id>
RELABEL_VECTOR_TARGET ScanResult scan_blocks(const char* begin, const char* end, Id* out, size_t max_tokens) {
  auto block = reinterpret_cast<const unsigned char*>(begin);
  auto last = reinterpret_cast<const unsigned char*>(end);
  scan_state::ScanState<Id> scan{out};
  if (max_tokens == 0) return scan.finish(block);
  // Where the word-at-a-time loop goes on: the end of the last token read, or the first
  // block not looked at, whichever is later.
  const unsigned char* resume = block;
  uint64_t after_space = 1;  // the text begins a token: the byte before counts as a separator
  for (; last - block >= static_cast<ptrdiff_t>(kBlock); block += kBlock) {
    const BlockMasks masks = block_masks(block);
    uint64_t starts = ~masks.space & (masks.space << 1 | after_space);
    after_space = masks.space >> 63;
    uint64_t feeds = masks.line_feed;
    for (; starts != 0; starts &= starts - 1) {
      const unsigned at = static_cast<unsigned>(__builtin_ctzll(starts));
      // The line feeds between the token before and this one.
      const uint64_t before = feeds & ((uint64_t{1} << at) - 1);
      if (before != 0) [[unlikely]] {
        scan.line_feeds(static_cast<uint64_t>(__builtin_popcountll(before)));
        feeds ^= before;
      }
      resume = scan.token(block + at);
      if (!resume) [[unlikely]]
        return scan.result;
      if (scan.n == max_tokens) [[unlikely]]
        return scan.finish(resume);
    }
    if (feeds != 0) scan.line_feeds(static_cast<uint64_t>(__builtin_popcountll(feeds)));
    if (resume < block + kBlock) resume = block + kBlock;
  }
  // The last bytes, fewer than a block, word by word.
  return scan_state::scan_words(scan, resume, last, max_tokens);
}

RELABEL_VECTOR_TARGET size_t token_end_in_blocks(const char* text, size_t i, size_t size, uint64_t& ended,
                                                uint64_t wanted) {
  if (i >= size) return 0;
  const auto bytes = reinterpret_cast<const unsigned char*>(text);
  uint64_t after_space = token_grammar::is_space(text[i - 1]) ? 1 : 0;
  for (; size - i >= kBlock; i += kBlock) {
    const uint64_t space = block_masks(bytes + i).space;
    uint64_t ends = space & ~(space << 1 | after_space);
    after_space = space >> 63;
    const auto n = static_cast<uint64_t>(__builtin_popcountll(ends));
    if (wanted > ended && wanted - ended <= n) [[unlikely]] {
      for (uint64_t k = wanted - ended; k > 1; --k) ends &= ends - 1;  // the earlier ends
      ended = wanted;
      return i + static_cast<size_t>(__builtin_ctzll(ends)) + 1;
    }
    ended += n;
  }
  return i < size ? find_token_end_by_bytes(text, i, size, ended, wanted) : 0;
}

}  // namespace

size_t find_token_end_by_vectors(const char* text, size_t from, size_t size, uint64_t& ended, uint64_t wanted) {
  return token_end_in_blocks(text, from, size, ended, wanted);
}

template <typename Id>
ScanResult scan_ids_by_vectors(const char* begin, const char* end, Id* out, size_t max_tokens) {
  return scan_blocks(begin, end, out, max_tokens);
}

bool processor_has_vector_scan() {
#if RELABEL_X86_64
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") && __builtin_cpu_supports("popcnt");
#else
  return true;  // NEON is part of every aarch64 processor
#endif
}

template ScanResult scan_ids_by_vectors(const char*, const char*, int32_t*, size_t);
template ScanResult scan_ids_by_vectors(const char*, const char*, int64_t*, size_t);

}  // namespace relabel
