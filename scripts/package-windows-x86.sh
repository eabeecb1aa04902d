#!/usr/bin/env bash
# The 32-bit part of `make windows`, which also runs on its own (`make windows-x86`): Orvandel.exe
# cross-built for 32-bit Windows, then its portable zip and its installer in <dist>:
#   Orvandel-<version>-windows-x86.zip        Orvandel.exe, README.txt, LICENSE.txt
#   Orvandel-<version>-windows-x86-setup.exe  the same, its README in the Start menu, the Event Log
#                                             source, an uninstaller
# It is the batch program alone: no Qt is cross-built for 32-bit Windows (more than an hour on two
# cores for each architecture), so it has no windows module. Installs what it needs first
# (scripts/setup-windows.sh); needs no Qt.
#
#   WINDOWS_BUILD   the build folder (default build-windows-release-i686)
#   WINDOWS_DIST    the folder the zip goes to (default build-windows-release/dist, beside the 64-bit ones)
#   JOBS    parallel compile jobs (default 2)
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
build=$(realpath -m "${WINDOWS_BUILD:-$root/build-windows-release-i686}")
dist=$(realpath -m "${WINDOWS_DIST:-$root/build-windows-release/dist}")
jobs=${JOBS:-2}

"$here/setup-windows.sh"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-i686.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DORVANDEL_HARDENING=OFF -DORVANDEL_WINDOWS=OFF -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" -j "$jobs" --target Orvandel

version=$(sed -n 's/^#define ORVANDEL_VERSION "\([0-9]*\.[0-9]*\).*/\1/p' "$build/generated/Version.h")
name=Orvandel-$version-windows-x86
stage=$dist/$name
rm -rf "$stage" "$dist/$name.zip" "$dist/$name-setup.exe"
mkdir -p "$stage"

# The program alone: the compiler's runtime is linked in.
install -m 0755 "$build/Orvandel.exe" "$stage/"
i686-w64-mingw32-strip --strip-unneeded "$stage/Orvandel.exe"
# Texts for Notepad: CR LF line ends.
sed 's/$/\r/' "$root/LICENSE" >"$stage/LICENSE.txt"
sed 's/$/\r/' "$root/packaging/windows/README.txt" >"$stage/README.txt"  # the Windows user's README

(cd "$dist" && zip -qr9X "$name.zip" "$name")
makensis -V2 -DARCH=x86 -DVERSION="$version" -DSTAGE="$stage" -DICON="$build/generated/Orvandel.ico" \
  -DOUTFILE="$dist/$name-setup.exe" "$root/packaging/windows/Orvandel.nsi"

ls -l "$stage/Orvandel.exe" "$dist/$name.zip" "$dist/$name-setup.exe"
