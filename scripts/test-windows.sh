#!/usr/bin/env bash
# Cross-builds the core and its tests for Windows with MinGW-w64 and runs them under Wine; exits
# non-zero when anything fails. Installs what it needs first (scripts/setup-windows.sh).
#
#   BUILD   the build folder (default build-windows)
#   JOBS    parallel compile jobs (default 2)
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
build=${BUILD:-$root/build-windows}
jobs=${JOBS:-2}

"$here/setup-windows.sh"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" \
  -DORVANDEL_HARDENING=OFF >/dev/null
cmake --build "$build" -j "$jobs" --target core_tests

# A Wine of its own (unless one is given), started once and kept for the run: every test then starts
# in a fraction of a second.
export WINEDEBUG=-all
if [ -z "${WINEPREFIX:-}" ]; then
  export WINEPREFIX=$build/wine
  mkdir -p "$WINEPREFIX"
  trap 'wineserver -k 2>/dev/null || true' EXIT  # only the server of the prefix made here
fi
wineserver -p
wine "$build/tests/core_tests.exe" --gtest_brief=1
