# Cross-compiles for 32-bit Windows: cmake/mingw-w64.cmake with the i686 compiler and the 32-bit
# libraries of the cache (deps-i686/).
#   cmake -S . -B build-windows-i686 -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-i686.cmake -DORVANDEL_WINDOWS=OFF
set(ORVANDEL_MINGW_ARCH i686)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
