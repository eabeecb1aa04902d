#!/usr/bin/env bash
# Cross-builds the core, its tests and the batch program for Windows with MinGW-w64 and runs them
# under Wine: the core's tests, the windows' tests (where the cache holds a Windows Qt), then
# end-to-end batch runs of Orvandel.exe; exits non-zero when anything fails or is skipped unexpectedly.
# Installs what it needs first (scripts/setup-windows.sh).
#
#   WINDOWS_ARCH    x86_64 (64-bit Windows, the default) or i686 (32-bit, run in a 32-bit Wine)
#   WINDOWS_BUILD   the build folder (default build-windows, or build-windows-i686 for i686)
#   JOBS    parallel compile jobs (default 2)
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
arch=${WINDOWS_ARCH:-x86_64}
cache=${ORVANDEL_WINDOWS_CACHE:-$HOME/.cache/orvandel-windows}
case $arch in
  x86_64) toolchain=$root/cmake/mingw-w64.cmake build=${WINDOWS_BUILD:-$root/build-windows} qt=$cache/qt6 ;;
  i686) toolchain=$root/cmake/mingw-w64-i686.cmake build=${WINDOWS_BUILD:-$root/build-windows-i686} qt=$cache/qt6-i686 ;;
  *) echo "WINDOWS_ARCH is x86_64 or i686, not $arch" >&2; exit 2 ;;
esac
build=$(realpath -m "$build")
jobs=${JOBS:-2}

# The windows' tests need the architecture's Windows Qt that `make windows` builds into the cache the
# first time: without it they are shown as skipped, never as passed.
windows_module=OFF windows_targets=
if [ -s "$qt/orvandel-complete" ]; then
  windows_module=ON windows_targets="ui_tests orvandel_windows"
fi

"$here/setup-windows.sh"

# A Wine of its own (unless one is given), which the build's listing of the core's tests uses too,
# started once and kept for the run: every test then starts in a fraction of a second. The 32-bit
# program runs in a 32-bit Wine, as on a 32-bit Windows.
export WINEDEBUG=-all
if [ -z "${WINEPREFIX:-}" ]; then
  export WINEPREFIX=$build/wine
  wine_arch=win64
  [ "$arch" = i686 ] && export WINEARCH=win32 wine_arch=win32
  mkdir -p "$WINEPREFIX"
  wineserver -k 2>/dev/null || true  # one that an interrupted run left would refuse to start again
  # A prefix made for the other architecture (by a Wine that had only its 32-bit loader, say) runs
  # none of these programs: it is made anew.
  if [ -f "$WINEPREFIX/system.reg" ] && ! grep -qx "#arch=$wine_arch" "$WINEPREFIX/system.reg"; then
    rm -rf "$WINEPREFIX" && mkdir -p "$WINEPREFIX"
  fi
  trap 'wineserver -k 2>/dev/null || true' EXIT  # only the server of the prefix made here
fi
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
  -DORVANDEL_HARDENING=OFF -DORVANDEL_WINDOWS=$windows_module >/dev/null
cmake --build "$build" -j "$jobs" --target core_tests Orvandel hidden_desktop hold_open set_access $windows_targets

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
    WINEQT_QPA_PLATFORM="offscreen:configfile=$root/tests/ui/offscreen-screen.json" \
    WINEQT_QPA_FONTDIR='Z:\usr\share\fonts\truetype\liberation' \
    wine "$build/tests/ui_tests.exe" --gtest_brief=1 --gtest_output="json:Z:${build//\//\\}\\ui_tests.json"
  check_skips "$build/ui_tests.json"
else
  echo "SKIPPED ui_tests under Wine: no Windows Qt in $qt (make windows builds it)"
fi

# The program itself, run as a scheduled task would run it, its archives read on this side; a skip
# again only where tests/windows/expected-skips names it.
# With the windows, the program is also run beside them and the part of Qt they load, as installed.
status=0
windows_module_file=
[ "$windows_module" = ON ] && windows_module_file=$build/orvandel-windows.dll
ORVANDEL_EXE=$build/Orvandel.exe HIDDEN_DESKTOP=$build/tests/hidden_desktop.exe HOLD_OPEN=$build/tests/hold_open.exe \
  SET_ACCESS=$build/tests/set_access.exe WINDOWS_MODULE=$windows_module_file WINDOWS_QT=$qt \
  python3 "$root/tests/run_unittest.py" discover "$root/tests/windows" "batch_runs.py" >"$build/batch_runs.log" 2>&1 || status=$?
cat "$build/batch_runs.log"  # not through a pipe, which Wine's own processes would hold open
[ "$status" = 0 ] || [ "$status" = 77 ] || exit "$status"
python3 - "$build/batch_runs.log" "$root/tests/windows/expected-skips" <<'CHECK'
import re, sys
skipped = set(re.findall(r"^SKIPPED (\S+):", open(sys.argv[1]).read(), re.M))
expected = {line.strip() for line in open(sys.argv[2]) if line.strip() and not line.startswith("#")}
for name in sorted(skipped - expected):
    print(f"SKIPPED {name} (not expected)")
sys.exit(1 if skipped - expected else 0)
CHECK
