# Cross-compiles for 64-bit Windows with Debian's MinGW-w64 (the posix-thread flavour, for std::thread).
#   cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake
# For 32-bit Windows, cmake/mingw-w64-i686.cmake sets ORVANDEL_MINGW_ARCH to i686 and reads this file.
# Libraries come first from the cache that scripts/setup-windows.sh and scripts/build-qt-windows.sh fill
# (ORVANDEL_WINDOWS_CACHE, default ~/.cache/orvandel-windows), then from Debian's MinGW-w64 packages.
if(NOT DEFINED ORVANDEL_MINGW_ARCH)
  set(ORVANDEL_MINGW_ARCH x86_64)
endif()
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR ${ORVANDEL_MINGW_ARCH})

set(MINGW_TRIPLE ${ORVANDEL_MINGW_ARCH}-w64-mingw32)
set(CMAKE_C_COMPILER ${MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${MINGW_TRIPLE}-windres)
set(CMAKE_AR ${MINGW_TRIPLE}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${MINGW_TRIPLE}-gcc-ranlib-posix CACHE FILEPATH "")

# 32-bit MinGW gives time_t 32 bits unless asked, and such a time ends in January 2038: today's date,
# and every file time after it, would wrap. The 64-bit time_t, in the program and in every library
# built with this file (libzip takes time_t in its interface, so both sides must agree).
if(ORVANDEL_MINGW_ARCH STREQUAL "i686")
  set(CMAKE_C_FLAGS_INIT "-D__MINGW_USE_VC2005_COMPAT")
  set(CMAKE_CXX_FLAGS_INIT "-D__MINGW_USE_VC2005_COMPAT")
endif()

if(DEFINED ENV{ORVANDEL_WINDOWS_CACHE})
  set(ORVANDEL_WINDOWS_CACHE "$ENV{ORVANDEL_WINDOWS_CACHE}")
else()
  set(ORVANDEL_WINDOWS_CACHE "$ENV{HOME}/.cache/orvandel-windows")
endif()
# try_compile projects read this file again without the caller's variables: hand them the cache.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ORVANDEL_WINDOWS_CACHE ORVANDEL_MINGW_ARCH)

# The 64-bit libraries and Qt lie in deps/ and qt6/; the 32-bit ones in deps-i686/ and qt6-i686/.
if(ORVANDEL_MINGW_ARCH STREQUAL "x86_64")
  set(ORVANDEL_WINDOWS_DEPS "${ORVANDEL_WINDOWS_CACHE}/deps")
  set(ORVANDEL_WINDOWS_QT "${ORVANDEL_WINDOWS_CACHE}/qt6")
else()
  set(ORVANDEL_WINDOWS_DEPS "${ORVANDEL_WINDOWS_CACHE}/deps-${ORVANDEL_MINGW_ARCH}")
  set(ORVANDEL_WINDOWS_QT "${ORVANDEL_WINDOWS_CACHE}/qt6-${ORVANDEL_MINGW_ARCH}")
endif()

# Target libraries, headers and CMake packages only from these roots; programs (moc, uic, rcc of the
# host's Qt, pkg-config) from the host.
set(CMAKE_FIND_ROOT_PATH "${ORVANDEL_WINDOWS_DEPS}" ${ORVANDEL_WINDOWS_QT} /usr/${MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# A cross-built Qt takes moc, uic and rcc from the host's Qt of the same version (qt6-base-dev-tools);
# Debian keeps its CMake packages under the multiarch folder, where Qt would not look by itself.
set(QT_HOST_PATH /usr CACHE PATH "")
set(QT_HOST_PATH_CMAKE_DIR /usr/lib/x86_64-linux-gnu/cmake CACHE PATH "")

# pkg-config sees only the cache's .pc files, never the host's.
set(ENV{PKG_CONFIG_LIBDIR} "${ORVANDEL_WINDOWS_DEPS}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")

# libgcc, libstdc++ and winpthread linked in, so that a program (and each Qt DLL) runs without the
# compiler's DLLs beside it. Windows' own import libraries are archives too, so they still link.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")

# Tests run the built programs under Wine.
find_program(MINGW_WINE wine)
if(MINGW_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR "${MINGW_WINE}")
endif()
