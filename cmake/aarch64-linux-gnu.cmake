# Cross-compiling relabel for 64-bit Arm Linux with Debian's g++-aarch64-linux-gnu, against
# the private arm64 sysroot scripts/arm64-sysroot makes (Debian's arm64 zlib, ISA-L and
# GoogleTest, unpacked, not installed). Used by scripts/package and CI; the binaries run
# here under qemu-aarch64-static, which CMake also uses to list the tests of a test binary.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)

if(NOT RELABEL_ARM64_SYSROOT)
  set(RELABEL_ARM64_SYSROOT ${CMAKE_CURRENT_LIST_DIR}/../.cache/arm64/sysroot)
endif()
get_filename_component(RELABEL_ARM64_SYSROOT ${RELABEL_ARM64_SYSROOT} ABSOLUTE)
set(RELABEL_ARM64_SYSROOT ${RELABEL_ARM64_SYSROOT} CACHE PATH "Private arm64 sysroot (scripts/arm64-sysroot)")
if(NOT EXISTS ${RELABEL_ARM64_SYSROOT}/usr/include/zlib.h)
  message(FATAL_ERROR "no arm64 sysroot at ${RELABEL_ARM64_SYSROOT}: run scripts/arm64-sysroot")
endif()
# The C library and libstdc++ are the cross toolchain's own (/usr/aarch64-linux-gnu);
# everything else is searched for in the sysroot only, never among the host's files.
set(CMAKE_FIND_ROOT_PATH ${RELABEL_ARM64_SYSROOT} /usr/aarch64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64-static)
