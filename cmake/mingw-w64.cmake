# Cross-compiling relabel.exe for 64-bit Windows with Debian's MinGW-w64 toolchain
# (the POSIX-threads flavour, for std::thread), runtime linked in statically.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
# Libraries and headers come from Debian's MinGW packages (zlib) and from deps/mingw-w64:
# static zstd, bzip2 and liblzma that scripts/mingw-compression-libs builds from Debian's
# sources (run it first). All three are static only: under GCC lzma.h declares no DLL
# imports, so LZMA_API_STATIC, which says so to other compilers, is optional here.
get_filename_component(RELABEL_MINGW_DEPS "${CMAKE_CURRENT_LIST_DIR}/../deps/mingw-w64" ABSOLUTE)
set(CMAKE_FIND_ROOT_PATH "${RELABEL_MINGW_DEPS}" /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
# zlib linked in too (libz.a, not zlib1.dll), so relabel.exe runs on its own.
set(ZLIB_USE_STATIC_LIBS ON)
