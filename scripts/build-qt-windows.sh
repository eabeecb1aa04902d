#!/usr/bin/env bash
# Cross-builds Qt 6 for Windows (Core, Gui, Widgets, Test; the windows, offscreen and minimal platform
# plugins; shared DLLs) from Debian's qt6-base source, once for each architecture, into <cache>/qt6
# (64-bit Windows) or <cache>/qt6-i686 (32-bit). Debian has no MinGW Qt. The host's Qt of the same
# version does the host's part of the build: its CMake packages (qt6-base-dev), its moc, uic, rcc and
# syncqt.pl (qt6-base-dev-tools, run by perl).
#
#   build-qt-windows.sh [ARCH]               builds in the foreground (see doc/developers-guide.md for how long)
#   build-qt-windows.sh --background [ARCH]  the same, detached and niced, logging to <cache>/<qt>-build.log
#
#   ARCH                     x86_64 (the default: <cache>/qt6) or i686 (<cache>/qt6-i686); each has
#                            its own sources, build folder, toolchain copy and lock, so both may build at once
#   ORVANDEL_WINDOWS_CACHE   the cache (default ~/.cache/orvandel-windows)
#   JOBS                     parallel compile jobs (default 2)
#
# Qt is complete when <cache>/<qt>/orvandel-complete names the version; then this does nothing.
# An interrupted build continues where it stopped.
set -euo pipefail

background=false
if [ "${1:-}" = --background ]; then
  background=true
  shift
fi
arch=${1:-x86_64}
cache=${ORVANDEL_WINDOWS_CACHE:-$HOME/.cache/orvandel-windows}
jobs=${JOBS:-2}
here=$(cd "$(dirname "$0")" && pwd)
case $arch in
  x86_64) qt=qt6 sources=$cache/src/qt6-base toolchain_file=mingw-w64.cmake ;;
  i686) qt=qt6-i686 sources=$cache/src-i686/qt6-base toolchain_file=mingw-w64-i686.cmake ;;
  *) echo "The architecture is x86_64 or i686, not $arch" >&2; exit 2 ;;
esac
# The 32-bit toolchain file reads the 64-bit one beside it: the copy holds both.
toolchain_copy=$cache/$qt-toolchain
toolchain=$toolchain_copy/$toolchain_file
prefix=$cache/$qt
build=$cache/$qt-build
complete=$prefix/orvandel-complete
log=$cache/$qt-build.log

# The host's tools must match the source: Qt's version is the one they were built from.
host_tools_version() { dpkg-query -W -f='${source:Version}' qt6-base-dev-tools 2>/dev/null || true; }
is_complete() { [ -s "$complete" ] && [ "$(cat "$complete")" = "$1" ]; }

# The whole run is one function, read before it starts: the script may change on disk while Qt builds.
main() {
  mkdir -p "$cache"
  if $background; then
    if is_complete "$(host_tools_version)"; then
      echo "Qt is complete in $prefix"
      exit 0
    fi
    # A session of its own, so that the build outlives the shell and the CI step that started it.
    setsid nohup nice -n 19 bash "$0" "$arch" >>"$log" 2>&1 </dev/null &
    echo "Building Qt in the background (process $!), log: $log, done when $complete exists"
    exit 0
  fi

  # The compiler, the host's Qt tools and the deb-src entries.
  "$here/setup-windows.sh"

  version=$(host_tools_version)
  is_complete "$version" && exit 0

  # One build at a time in this cache.
  exec 9>"$cache/$qt.lock"
  if ! flock -n 9; then
    echo "Another Qt build is running in $cache; waiting for it" >&2
    flock 9
    is_complete "$version" && exit 0
  fi

  echo "$(date -u +%FT%TZ) Qt $version for $arch Windows into $prefix, $jobs jobs on $(nproc) cores"
  if [ "$(cat "$sources/version" 2>/dev/null)" != "$version" ]; then
    rm -rf "$sources" "$build" "$prefix" && mkdir -p "$sources"
    (cd "$sources" && apt-get source -qq --only-source "qt6-base=$version")
    echo "$version" >"$sources/version"
  fi
  src=$(find "$sources" -mindepth 1 -maxdepth 1 -type d -name 'qt6-base-*' | head -n 1)
  # The build folder remembers its toolchain file: a copy in the cache, taken when the build starts,
  # lets an interrupted build continue from another checkout.
  if [ ! -f "$build/CMakeCache.txt" ] || [ ! -f "$toolchain" ]; then
    install -d "$toolchain_copy"
    install -m 644 "$here/../cmake/mingw-w64.cmake" "$toolchain_copy/"
    install -m 644 "$here/../cmake/$toolchain_file" "$toolchain_copy/"
  fi

  # Qt 6.4 builds its DirectWrite font database only with Direct2D, but the windows plugin asks for
  # it with DirectWrite alone: with Direct2D off the plugin would not link. It then keeps the GDI one.
  sed -i 's/^#if QT_CONFIG(directwrite3)$/#if QT_CONFIG(directwrite3) \&\& QT_CONFIG(direct2d)/' \
    "$src/src/plugins/platforms/windows/qwindowsintegration.cpp"

  # Only what Orvandel uses: widgets painted by the raster engine, PNG pictures. Qt's own zlib keeps the
  # DLLs apart from the cache's libraries. Debian removed the wintab header that tablet events need.
  cmake -S "$src" -B "$build" -G Ninja -Wno-dev \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$prefix" \
    -DBUILD_SHARED_LIBS=ON \
    -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DQT_BUILD_BENCHMARKS=OFF \
    -DFEATURE_tabletevent=OFF \
    -DFEATURE_dbus=OFF -DFEATURE_network=OFF -DFEATURE_sql=OFF -DFEATURE_xml=OFF \
    -DFEATURE_concurrent=OFF -DFEATURE_printsupport=OFF \
    -DINPUT_opengl=no -DFEATURE_direct2d=OFF -DFEATURE_jpeg=OFF -DFEATURE_system_zlib=OFF
  cmake --build "$build" -j "$jobs"
  cmake --install "$build"
  echo "$version" >"$complete"
  echo "$(date -u +%FT%TZ) Qt $version complete in $prefix"
}

main
