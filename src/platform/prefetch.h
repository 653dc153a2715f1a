// A hint to bring a cache line in before it is read. The id map's lookups are random
// reads, so the edge phase asks for them well ahead of use. Used by the id map and the
// matching table.
#pragma once

namespace relabel {

inline void prefetch(const void* address) {
#if defined(__x86_64__) || defined(__i386__)
  // As an asm statement: the compiler may drop a prefetch builtin from a loop it sees
  // no other effect in, which is exactly where the hint is wanted.
  asm volatile("prefetcht0 %0" : : "m"(*static_cast<const char*>(address)));
#else
  __builtin_prefetch(address);
#endif
}

}  // namespace relabel
