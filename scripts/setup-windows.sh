#!/usr/bin/env bash
# Installs what the Windows build of Orvandel needs on Debian 12 (MinGW-w64 for 64-bit and 32-bit
# Windows, Wine for both, NSIS, and the tools of the GUI test), and cross-builds the libraries that
# Debian ships for Linux only (libdeflate, libzip, GoogleTest) as static libraries, once for each
# architecture, into a cache outside the repository. Does nothing when all is there.
#
#   ORVANDEL_WINDOWS_CACHE   the cache (default ~/.cache/orvandel-windows); the 64-bit libraries go to
#                            its deps/, the 32-bit ones to deps-i686/
#   JOBS                     parallel compile jobs (default 2)
#
# Qt is built by scripts/build-qt-windows.sh, once for each architecture, into the same cache (the
# developer's guide, doc/developers-guide.md, says how long it takes).
set -euo pipefail

cache=${ORVANDEL_WINDOWS_CACHE:-$HOME/.cache/orvandel-windows}
jobs=${JOBS:-2}
here=$(cd "$(dirname "$0")" && pwd)

sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"

packages=(
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 mingw-w64-tools
  g++-mingw-w64-i686-posix gcc-mingw-w64-i686-posix binutils-mingw-w64-i686
  libz-mingw-w64-dev  # both architectures' zlib
  # Wine's 64-bit loader, named: wine depends on wine64 or wine32, and with wine32 in the same
  # install apt takes that alone, so a fresh machine had no Wine for 64-bit programs.
  wine wine64 nsis
  # Wine's 32-bit half: the loader and DLLs a WINEARCH=win32 prefix runs a 32-bit program with.
  wine32:i386
  # What Wine's X11 driver and its fonts need to show windows under Xvfb (recommended, so not implied).
  fonts-wine fonts-liberation libxrender1 libxrandr2 libxi6 libxcursor1 libxinerama1
  googletest
  cmake ninja-build make pkgconf dpkg-dev
  # Qt's cross-build reads the host Qt's CMake packages (Qt6HostInfo and the tools packages), runs its
  # moc, uic and rcc, and has Perl run syncqt.pl (tests/windows/windows_setup.py checks this list).
  qt6-base-dev qt6-base-dev-tools perl
  # The GUI test: a virtual screen, keys, the clipboard and screenshots.
  xvfb xdotool xauth xclip imagemagick
  unzip zip python3
)

apt_updated=false

# wine32 is an i386 package: dpkg and apt must know that architecture before it can be installed.
add_i386() {
  dpkg --print-foreign-architectures | grep -qx i386 && return 0
  echo "Adding the i386 architecture (for wine32)"
  $sudo dpkg --add-architecture i386
  apt_updated=false
}

apt_update() {
  $apt_updated && return 0
  $sudo apt-get update -qq
  apt_updated=true
}

install_missing() {
  local missing=() p
  for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
      missing+=("$p")
    fi
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing: ${missing[*]}"
  apt_update
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

# `apt-get source` needs deb-src entries: the same mirrors and suites as the binary ones.
add_deb_src() {
  if grep -rqsE '^(Types:.*deb-src|deb-src )' /etc/apt/sources.list /etc/apt/sources.list.d/; then
    return 0
  fi
  echo "Adding deb-src entries for the Debian mirrors"
  if [ -f /etc/apt/sources.list.d/debian.sources ]; then
    sed 's/^Types: deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources |
      $sudo tee /etc/apt/sources.list.d/orvandel-deb-src.sources >/dev/null
  else
    grep -E '^deb .*debian' /etc/apt/sources.list | sed 's/^deb /deb-src /' |
      $sudo tee /etc/apt/sources.list.d/orvandel-deb-src.list >/dev/null
  fi
  apt_updated=false
  apt_update
}

# The newest source version the mirrors offer; after a fresh deb-src entry the lists may need a refresh.
source_version() {
  local v
  v=$(apt-cache showsrc --only-source "$1" 2>/dev/null | awk '/^Version:/ { print $2 }' | sort -V | tail -n 1)
  if [ -z "$v" ]; then
    apt_update
    v=$(apt-cache showsrc --only-source "$1" | awk '/^Version:/ { print $2 }' | sort -V | tail -n 1)
  fi
  [ -n "$v" ] || { echo "No Debian source package $1" >&2; exit 1; }
  echo "$v"
}

# A library counts as built when its stamp names the version that built it, and the architecture's
# build flavour ($flavour: the 64-bit time_t the 32-bit toolchain file asks for).
built() { [ "$(cat "$deps/stamps/$1" 2>/dev/null)" = "$2$flavour" ]; }
stamp() { mkdir -p "$deps/stamps" && echo "$2$flavour" >"$deps/stamps/$1"; }

# Unpacks the Debian source (patches applied) into a fresh folder and prints its path.
fetch_source() {
  local name=$1 version=$2 dir=$src_root/$1
  rm -rf "$dir" && mkdir -p "$dir"
  (cd "$dir" && apt-get source -qq --only-source "$name=$version" >/dev/null 2>&1) ||
    { echo "apt-get source $name=$version failed" >&2; exit 1; }
  find "$dir" -mindepth 1 -maxdepth 1 -type d | head -n 1
}

# A pkg-config file for the static library lib<LIB>.a in the cache: write_pc NAME DESCRIPTION VERSION LIB
write_pc() {
  cat >"$deps/lib/pkgconfig/$1.pc" <<EOF
prefix=$deps
includedir=\${prefix}/include
libdir=\${prefix}/lib

Name: $1
Description: $2
Version: $3
Libs: -L\${libdir} -l$4
Cflags: -I\${includedir}
EOF
}

build_libdeflate() {
  local version src
  version=$(source_version libdeflate)
  built libdeflate "$version" && return 0
  echo "Cross-building libdeflate $version"
  src=$(fetch_source libdeflate "$version")
  # For MinGW its Makefile names the static library libdeflatestatic.lib; the header needs no define.
  make -C "$src" -s -j"$jobs" CC=$host-gcc-posix AR=$host-ar libdeflatestatic.lib >/dev/null
  install -d "$deps/include" "$deps/lib/pkgconfig"
  install -m 644 "$src/libdeflate.h" "$deps/include/"
  install -m 644 "$src/libdeflatestatic.lib" "$deps/lib/libdeflate.a"
  # Its install target also builds and installs the DLL: write the static library's .pc here.
  write_pc libdeflate "Fast implementation of DEFLATE, zlib, and gzip" "${version%%-*}" deflate
  stamp libdeflate "$version"
}

# Debian's MinGW zlib also ships an import library, which CMake's library search would prefer: the
# cache holds the static archive alone, and a .pc that finds it there.
copy_zlib() {
  local version
  version=$(dpkg-query -W -f='${Version}' libz-mingw-w64-dev)
  built zlib "$version" && return 0
  install -d "$deps/include" "$deps/lib/pkgconfig"
  install -m 644 /usr/$host/include/zlib.h /usr/$host/include/zconf.h "$deps/include/"
  install -m 644 /usr/$host/lib/libz.a "$deps/lib/"
  write_pc zlib "zlib compression library" "$(sed -n 's/^Version: //p' /usr/$host/lib/pkgconfig/zlib.pc)" z
  stamp zlib "$version"
}

build_libzip() {
  local version src
  version=$(source_version libzip)
  built libzip "$version" && return 0
  echo "Cross-building libzip $version"
  src=$(fetch_source libzip "$version")
  cmake -S "$src" -B "$src/build-mingw" -G Ninja --log-level=ERROR -Wno-dev --no-warn-unused-cli \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$deps" \
    -DBUILD_SHARED_LIBS=OFF -DBUILD_TOOLS=OFF -DBUILD_REGRESS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_DOC=OFF \
    -DENABLE_COMMONCRYPTO=OFF -DENABLE_GNUTLS=OFF -DENABLE_MBEDTLS=OFF -DENABLE_OPENSSL=OFF \
    -DENABLE_WINDOWS_CRYPTO=OFF -DENABLE_BZIP2=OFF -DENABLE_LZMA=OFF -DENABLE_ZSTD=OFF >/dev/null
  cmake --build "$src/build-mingw" -j "$jobs" >/dev/null
  cmake --install "$src/build-mingw" >/dev/null
  # A static libzip: its header must not ask for DLL imports, and a plain `pkg-config --libs` (what
  # CMake's pkg_check_modules targets use) must bring zlib and the Win32 library its randomness uses.
  sed -i -e 's/^Cflags: \(.*\)$/Cflags: \1 -DZIP_STATIC/' \
    -e 's/^Libs: \(.*\)$/Libs: \1 -lz -ladvapi32/' "$deps/lib/pkgconfig/libzip.pc"
  stamp libzip "$version"
}

build_googletest() {
  local version
  version=$(dpkg-query -W -f='${Version}' googletest)
  built googletest "$version" && return 0
  echo "Cross-building GoogleTest $version"
  rm -rf "$src_root/googletest" && mkdir -p "$src_root"
  cmake -S /usr/src/googletest -B "$src_root/googletest" -G Ninja --log-level=ERROR -Wno-dev --no-warn-unused-cli \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$deps" \
    -DBUILD_SHARED_LIBS=OFF -Dgtest_disable_pthreads=OFF >/dev/null
  cmake --build "$src_root/googletest" -j "$jobs" >/dev/null
  cmake --install "$src_root/googletest" >/dev/null
  stamp googletest "$version"
}

# The libraries of one architecture: for_arch x86_64|i686 sets the compiler's triple, the toolchain
# file and the folders its libraries are built in and installed to.
for_arch() {
  host=$1-w64-mingw32
  if [ "$1" = x86_64 ]; then
    deps=$cache/deps src_root=$cache/src toolchain=$here/../cmake/mingw-w64.cmake flavour=""
  else
    deps=$cache/deps-$1 src_root=$cache/src-$1 toolchain=$here/../cmake/mingw-w64-$1.cmake flavour=" time64"
  fi
  mkdir -p "$deps"
  copy_zlib
  build_libdeflate
  build_libzip
  build_googletest
}

add_i386
install_missing
add_deb_src
for_arch x86_64
for_arch i686
