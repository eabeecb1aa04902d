#!/usr/bin/env bash
# Cross-builds the core, its tests and the batch program for Windows with MinGW-w64 and runs them
# under Wine: the core's tests, the windows' tests (where the cache holds a Windows Qt), then
# end-to-end batch runs of Orvandel.exe; exits non-zero when anything fails or is skipped unexpectedly.
# Installs what it needs first (scripts/setup-windows.sh).
#
#   WINDOWS_BUILD   the build folder (default build-windows)
#   JOBS    parallel compile jobs (default 2)
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
build=$(realpath -m "${WINDOWS_BUILD:-$root/build-windows}")
jobs=${JOBS:-2}

# The windows' tests need the Windows Qt that `make windows` builds into the cache, in more than an
# hour: without it they are shown as skipped, never as passed.
qt=${ORVANDEL_WINDOWS_CACHE:-$HOME/.cache/orvandel-windows}/qt6
windows_module=OFF ui_tests=
if [ -s "$qt/orvandel-complete" ]; then
  windows_module=ON ui_tests=ui_tests
fi

"$here/setup-windows.sh"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" \
  -DORVANDEL_HARDENING=OFF -DORVANDEL_WINDOWS=$windows_module >/dev/null
cmake --build "$build" -j "$jobs" --target core_tests Orvandel hidden_desktop hold_open $ui_tests

# A Wine of its own (unless one is given), started once and kept for the run: every test then starts
# in a fraction of a second.
export WINEDEBUG=-all
if [ -z "${WINEPREFIX:-}" ]; then
  export WINEPREFIX=$build/wine
  mkdir -p "$WINEPREFIX"
  trap 'wineserver -k 2>/dev/null || true' EXIT  # only the server of the prefix made here
fi
wineserver -p
# A skip is shown, never counted as a pass: only those tests/windows/expected-skips names may skip.
check_skips() {
  python3 - "$1" "$root/tests/windows/expected-skips" <<'CHECK'
import json, sys
report = json.load(open(sys.argv[1]))
skipped = {f"{suite['name']}.{test['name']}" for suite in report["testsuites"] for test in suite["testsuite"]
           if test.get("result") == "SKIPPED"}
expected = {line.strip() for line in open(sys.argv[2]) if line.strip() and not line.startswith("#")}
for name in sorted(skipped):
    print(f"SKIPPED {name}" + ("" if name in expected else " (not expected)"))
sys.exit(1 if skipped - expected else 0)
CHECK
}
wine "$build/tests/core_tests.exe" --gtest_brief=1 --gtest_output="json:Z:${build//\//\\}\\core_tests.json"
check_skips "$build/core_tests.json"

# The windows on Qt's offscreen platform, on the screen the Linux run has. Wine hands a Windows program
# no QT_ variable of this side, only WINEQT_ ones renamed; the platform's arguments part at ':', so the
# screen's file is named without its drive (Z:, the current one). This Qt's offscreen platform reads
# fonts from one folder alone: the fonts of the same widths that the windows ask for (fonts-liberation).
if [ "$windows_module" = ON ]; then
  WINEPATH="Z:${qt//\//\\}\\bin" WINEQT_PLUGIN_PATH="Z:${qt//\//\\}\\plugins" \
    WINEQT_QPA_PLATFORM="offscreen:configfile=$root/tests/offscreen-screen.json" \
    WINEQT_QPA_FONTDIR='Z:\usr\share\fonts\truetype\liberation' \
    wine "$build/tests/ui_tests.exe" --gtest_brief=1 --gtest_output="json:Z:${build//\//\\}\\ui_tests.json"
  check_skips "$build/ui_tests.json"
else
  echo "SKIPPED ui_tests under Wine: no Windows Qt in $qt (make windows builds it)"
fi

# The program itself, run as a scheduled task would run it, its archives read on this side.
ORVANDEL_EXE=$build/Orvandel.exe HIDDEN_DESKTOP=$build/tests/hidden_desktop.exe HOLD_OPEN=$build/tests/hold_open.exe \
  python3 "$root/tests/run_unittest.py" discover "$root/tests/windows" "batch_runs.py"
