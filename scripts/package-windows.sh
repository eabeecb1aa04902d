#!/usr/bin/env bash
# `make windows`: Orvandel for Windows, whole, for 64-bit and for 32-bit Windows: the program and its
# windows cross-built against the Qt of the cache, then for each its portable zip and its installer
# in <dist>:
#   Orvandel-<version>-windows-x64.zip        unpack anywhere and run Orvandel.exe
#   Orvandel-<version>-windows-x64-setup.exe  Start-menu entry, icon, Event Log source, uninstaller
#   Orvandel-<version>-windows-x86.zip        the same for 32-bit Windows
#   Orvandel-<version>-windows-x86-setup.exe  (on 64-bit Windows it installs beside the 64-bit one)
# Installs what it needs first (scripts/setup-windows.sh) and builds each architecture's Qt into the
# cache the first time (scripts/build-qt-windows.sh; doc/developers-guide.md says how long), then reuses it.
#
#   WINDOWS_ARCH    x86_64 or i686: that architecture alone (default: both, 64-bit first)
#   WINDOWS_BUILD   the 64-bit build folder (default build-windows-release); the 32-bit one is its
#                   sibling <build>-i686
#   WINDOWS_DIST    the folder the zips and installers go to (default <build>/dist)
#   JOBS    parallel compile jobs (default 2)
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
build64=$(realpath -m "${WINDOWS_BUILD:-$root/build-windows-release}")  # absolute: makensis works from its script's folder
dist=$(realpath -m "${WINDOWS_DIST:-$build64/dist}")
jobs=${JOBS:-2}
cache=${ORVANDEL_WINDOWS_CACHE:-$HOME/.cache/orvandel-windows}

# One architecture, whole: package ARCH builds Qt for it where the cache lacks it, the program and
# its windows, then the zip and the installer.
package() {
  local arch=$1 build toolchain qt name strip suffix
  case $arch in
    x86_64) build=$build64 toolchain=mingw-w64.cmake qt=$cache/qt6 suffix=x64 ;;
    i686) build=$build64-i686 toolchain=mingw-w64-i686.cmake qt=$cache/qt6-i686 suffix=x86 ;;
    *) echo "WINDOWS_ARCH is x86_64 or i686, not $arch" >&2; exit 2 ;;
  esac
  JOBS=$jobs "$here/build-qt-windows.sh" "$arch"

  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DORVANDEL_HARDENING=OFF -DORVANDEL_WINDOWS=ON -DBUILD_TESTING=OFF >/dev/null
  cmake --build "$build" -j "$jobs"

  version=$(sed -n 's/^#define ORVANDEL_VERSION "\([0-9]*\.[0-9]*\).*/\1/p' "$build/generated/Version.h")
  name=Orvandel-$version-windows-$suffix
  stage=$dist/$name
  rm -rf "$stage" "$dist/$name.zip" "$dist/$name-setup.exe"
  mkdir -p "$stage/platforms" "$stage/styles" "$stage/examples"

  # The program, its windows, and the part of Qt they load: no compiler runtime, which is linked in.
  strip=$arch-w64-mingw32-strip
  install -m 0755 "$build/Orvandel.exe" "$build/orvandel-windows.dll" "$stage/"
  install -m 0755 "$qt/bin/Qt6Core.dll" "$qt/bin/Qt6Gui.dll" "$qt/bin/Qt6Widgets.dll" "$stage/"
  install -m 0755 "$qt/plugins/platforms/qwindows.dll" "$stage/platforms/"
  install -m 0755 "$qt/plugins/styles/qwindowsvistastyle.dll" "$stage/styles/"
  find "$stage" -name '*.exe' -o -name '*.dll' | xargs "$strip" --strip-unneeded
  # Texts for Notepad: CR LF line ends. The task definitions are XML, which schtasks reads as it is.
  sed 's/$/\r/' "$root/LICENSE" >"$stage/LICENSE.txt"
  sed 's/$/\r/' "$root/packaging/windows/README.txt" >"$stage/README.txt"  # the Windows user's README
  for example in "$root"/packaging/windows/examples/*; do
    case $example in
      *.txt) sed 's/$/\r/' "$example" >"$stage/examples/$(basename "$example")" ;;
      *) install -m 0644 "$example" "$stage/examples/" ;;
    esac
  done
  cp "$build/generated/Orvandel.ico" "$dist/"

  (cd "$dist" && rm -f "$name.zip" && zip -qr9X "$name.zip" "$name")
  makensis -V2 -DARCH="$suffix" -DVERSION="$version" -DSTAGE="$stage" -DICON="$dist/Orvandel.ico" \
    -DOUTFILE="$dist/$name-setup.exe" "$root/packaging/windows/Orvandel.nsi"

  ls -l "$stage/Orvandel.exe" "$dist/$name.zip" "$dist/$name-setup.exe"
}

"$here/setup-windows.sh"
mkdir -p "$dist"
for arch in ${WINDOWS_ARCH:-x86_64 i686}; do
  package "$arch"
done
