#!/usr/bin/env bash
# `make windows`: Orvandel for Windows, whole: the program and its windows cross-built against the Qt
# of the cache, then the portable zip and the installer in <build>/dist:
#   Orvandel-<version>-windows-x64.zip        unpack anywhere and run Orvandel.exe
#   Orvandel-<version>-windows-x64-setup.exe  Start-menu entry, icon, Event Log source, uninstaller
#   Orvandel-<version>-windows-x86.zip        the 32-bit batch program, and its -setup.exe
#                                             (scripts/package-windows-x86.sh)
# Installs what it needs first (scripts/setup-windows.sh) and builds Qt into the cache the first time
# (scripts/build-qt-windows.sh: more than an hour on two cores, then reused).
#
#   WINDOWS_BUILD   the build folder (default build-windows-release; the 32-bit build goes to its
#                   sibling <build>-i686)
#   JOBS    parallel compile jobs (default 2)
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
build=$(realpath -m "${WINDOWS_BUILD:-$root/build-windows-release}")  # absolute: makensis works from its script's folder
jobs=${JOBS:-2}
cache=${ORVANDEL_WINDOWS_CACHE:-$HOME/.cache/orvandel-windows}
qt=$cache/qt6

"$here/setup-windows.sh"
JOBS=$jobs "$here/build-qt-windows.sh"

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DORVANDEL_HARDENING=OFF -DORVANDEL_WINDOWS=ON -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" -j "$jobs"

version=$(sed -n 's/^#define ORVANDEL_VERSION "\([0-9]*\.[0-9]*\).*/\1/p' "$build/generated/Version.h")
name=Orvandel-$version-windows-x64
dist=$build/dist
stage=$dist/$name
rm -rf "$stage" "$dist/$name.zip" "$dist/$name-setup.exe"
mkdir -p "$stage/platforms" "$stage/styles"

# The program, its windows, and the part of Qt they load: no compiler runtime, which is linked in.
strip=x86_64-w64-mingw32-strip
install -m 0755 "$build/Orvandel.exe" "$build/orvandel-windows.dll" "$stage/"
install -m 0755 "$qt/bin/Qt6Core.dll" "$qt/bin/Qt6Gui.dll" "$qt/bin/Qt6Widgets.dll" "$stage/"
install -m 0755 "$qt/plugins/platforms/qwindows.dll" "$stage/platforms/"
install -m 0755 "$qt/plugins/styles/qwindowsvistastyle.dll" "$stage/styles/"
find "$stage" -name '*.exe' -o -name '*.dll' | xargs "$strip" --strip-unneeded
# Texts for Notepad: CR LF line ends.
sed 's/$/\r/' "$root/LICENSE" >"$stage/LICENSE.txt"
sed 's/$/\r/' "$root/packaging/windows/README.txt" >"$stage/README.txt"  # the Windows user's README
cp "$build/generated/Orvandel.ico" "$dist/"

(cd "$dist" && rm -f "$name.zip" && zip -qr9X "$name.zip" "$name")
makensis -V2 -DVERSION="$version" -DSTAGE="$stage" -DICON="$dist/Orvandel.ico" \
  -DOUTFILE="$dist/$name-setup.exe" "$root/packaging/windows/Orvandel.nsi"

ls -l "$stage/Orvandel.exe" "$dist/$name.zip" "$dist/$name-setup.exe"

WINDOWS_BUILD=$build-i686 WINDOWS_DIST=$dist JOBS=$jobs "$here/package-windows-x86.sh"
