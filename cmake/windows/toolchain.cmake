# Cross-build for 64-bit Windows with Debian's mingw-w64, posix thread model (std::thread,
# std::mutex and C++20 coroutines on winpthreads).
#
# VEYRA_WINDOWS_DEPS names the prefix tools/windows/deps.sh installs the cross-built libraries
# into; it is searched like a sysroot, and nothing of the build machine's /usr is.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_VERSION 10.0)
# Spelled as the host's checks for x86-64 expect (the vector kernels of the JSON skipper).
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(VEYRA_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${VEYRA_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VEYRA_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${VEYRA_MINGW_TRIPLE}-windres)
set(CMAKE_AR ${VEYRA_MINGW_TRIPLE}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${VEYRA_MINGW_TRIPLE}-gcc-ranlib-posix CACHE FILEPATH "")

# Try-compiles re-read this file in a project of their own: hand them the prefix too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VEYRA_WINDOWS_DEPS)
if(NOT VEYRA_WINDOWS_DEPS AND DEFINED ENV{VEYRA_WINDOWS_DEPS})
  set(VEYRA_WINDOWS_DEPS $ENV{VEYRA_WINDOWS_DEPS})
endif()

set(CMAKE_FIND_ROOT_PATH /usr/${VEYRA_MINGW_TRIPLE})
if(VEYRA_WINDOWS_DEPS)
  list(PREPEND CMAKE_FIND_ROOT_PATH ${VEYRA_WINDOWS_DEPS})
  # pkg-config reads only the prefix's .pc files, and gives the static libraries' own needs.
  set(ENV{PKG_CONFIG_LIBDIR} ${VEYRA_WINDOWS_DEPS}/lib/pkgconfig)
  set(ENV{PKG_CONFIG_PATH} "")
  set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
  set(PKG_CONFIG_ARGN --static CACHE STRING "")
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# GCC on Win64 cannot align the stack beyond 16 bytes, yet emits aligned AVX moves for spilled
# 32- and 64-byte values; the assembler makes every such move an unaligned one.
set(CMAKE_C_FLAGS_INIT "-Wa,-muse-unaligned-vector-move")
set(CMAKE_CXX_FLAGS_INIT "-Wa,-muse-unaligned-vector-move")
# Programs that run on a bare Windows (or wine) with no MinGW DLLs beside them.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
