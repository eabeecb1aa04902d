# Cross-compiles for 32-bit Windows: cmake/mingw-w64.cmake with the i686 compiler and the 32-bit
# libraries and Qt of the cache (deps-i686/, qt6-i686/).
#   cmake -S . -B build-windows-i686 -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-i686.cmake
set(ORVANDEL_MINGW_ARCH i686)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
