// How many threads, and how much memory, the formats that decode parts of a unit side by
// side (xz's blocks, bzip2's blocks) may take: bounded by the memory the process may use,
// so that a tight limit (ulimit -v) reads the file on one thread, as it always could.
#pragma once

#include <algorithm>
#include <cstdint>

namespace relabel {

// The most the parts decoded side by side may take (each holds its compressed bytes,
// its text until handed on, and its decoder's state): at most 64 MiB, and at most an
// eighth of the memory the process may use (0: unknown).
inline uint64_t side_by_side_memory(uint64_t usable) {
  constexpr uint64_t kMost = uint64_t{64} << 20;
  return usable == 0 ? kMost : std::min(kMost, usable / 8);
}

// Each thread reserves address space for its stack and its own malloc arena (8 and 64
// MiB with glibc): under an address-space limit (ulimit -v) threads could leave the run's
// own none, so they reserve at most a quarter of the memory the process may use. 0 when
// not even one fits.
inline unsigned threads_that_fit(unsigned wanted, uint64_t usable) {
  constexpr uint64_t kAddressSpacePerThread = uint64_t{72} << 20;
  if (usable == 0) return wanted;
  return static_cast<unsigned>(std::min<uint64_t>(usable / 4 / kAddressSpacePerThread, wanted));
}

}  // namespace relabel
