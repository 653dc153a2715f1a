// Compiler and processor facts in one place: which processor and system the build is
// for, what the compiler is asked to inline or to target, the wide integer and the
// prefetch hint, and whether the debug-only checks are on. Every build uses GCC or Clang.
#pragma once

// The processor the build is for.
#if defined(__x86_64__)
#define RELABEL_X86_64 1
#else
#define RELABEL_X86_64 0
#endif
#if defined(__aarch64__)
#define RELABEL_AARCH64 1
#else
#define RELABEL_AARCH64 0
#endif

// The system: Windows, or POSIX. <windows.h> (also brought in by bzlib.h there) keeps its
// min and max macros to itself, so that std's stay usable.
#if defined(_WIN32)
#define RELABEL_WINDOWS 1
#ifndef NOMINMAX
#define NOMINMAX
#endif
#else
#define RELABEL_WINDOWS 0
#endif

// Debug-only checks (the scheduler's assertions, the chunks' ownership seals): on in
// Debug builds, which leave NDEBUG undefined.
#if defined(NDEBUG)
#define RELABEL_DEBUG 0
#else
#define RELABEL_DEBUG 1
#endif

// A small function on a hot path inlined whatever the compiler's own estimate.
#define RELABEL_ALWAYS_INLINE [[gnu::always_inline]]

// Code compiled for the vector scanner's instructions alone, in a binary for any x86-64;
// picked at run time where the processor has them. NEON needs no such mark.
#if RELABEL_X86_64
#define RELABEL_VECTOR_TARGET [[gnu::target("avx2,bmi,popcnt")]]
#else
#define RELABEL_VECTOR_TARGET
#endif

namespace relabel {

// An integer wide enough for a product of two 64-bit values.
__extension__ using Uint128 = unsigned __int128;

// A hint to bring a cache line in before it is read: the id map's lookups are random
// reads, so the edge phase asks for them well ahead of use.
inline void prefetch(const void* address) {
#if RELABEL_X86_64 || defined(__i386__)
  // As an asm statement: the compiler may drop a prefetch builtin from a loop it sees
  // no other effect in, which is exactly where the hint is wanted.
  asm volatile("prefetcht0 %0" : : "m"(*static_cast<const char*>(address)));
#else
  __builtin_prefetch(address);
#endif
}

}  // namespace relabel
