// What some POSIX systems offer beyond POSIX (Linux: sched_getaffinity, pipe2,
// MADV_HUGEPAGE, mremap, the physical memory's size, control groups; glibc's
// M_ARENA_MAX), each with a fallback that any POSIX system has. CMake finds which the
// system offers at configure time (RELABEL_HAVE_*); RELABEL_PORTABLE_POSIX=ON takes the
// fallbacks everywhere, so that they are built and tested on Linux too. Used by
// posix.cpp only.
#pragma once

#include <cstddef>
#include <cstdint>

namespace relabel::platform::extensions {

// Processors this process may run on: its CPU affinity where the system tells it (so
// taskset and container limits count), else those online; at least 1.
unsigned usable_processors();

// A pipe whose ends are closed on exec; 0 or an errno value, as everywhere in platform.h.
int pipe_closed_on_exec(int ends[2]);

// Asks for huge pages for the mapping [memory, memory + bytes) where the system offers
// them; a hint, nothing happens elsewhere.
void advise_huge_pages(void* memory, size_t bytes);

// The mapping [memory, memory + bytes) extended to `new_bytes`, moved if need be, its
// pages kept without copying and the new ones zeroed; nullptr where the system cannot
// (the mapping is then as it was).
void* remap_larger(void* memory, size_t bytes, size_t new_bytes);

// At most `most` malloc arenas where the allocator has one per thread (glibc: each
// reserves 64 MiB of address space); nothing elsewhere.
void limit_allocator_arenas(int most);

// The machine's physical memory in bytes where the system tells it, else 0.
uint64_t physical_memory();

// The memory limit of the control group this process runs in, in bytes (Linux: cgroup
// v2 memory.max or v1 memory.limit_in_bytes, the least of its own and its parents'),
// else 0.
uint64_t control_group_memory_limit();

}  // namespace relabel::platform::extensions
