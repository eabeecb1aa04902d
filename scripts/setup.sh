#!/usr/bin/env bash
# Installs what Orvandel needs to build and test on Debian 12; does nothing when all is there.
# `setup.sh fuzz` also installs clang and its libFuzzer and sanitizer runtimes, which only
# `make fuzz` needs: the build, the tests and the sanitizer build use g++.
set -euo pipefail

packages=(
  cmake g++ make pkgconf
  qt6-base-dev libgl-dev libxcb1-dev
  libzip-dev libdeflate-dev zlib1g-dev
  libgtest-dev libgmock-dev
  unzip zip python3 p7zip-full libarchive-tools tzdata strace
  xvfb desktop-file-utils
  dpkg-dev lintian man-db systemd bash-completion
  clang-format clang-tidy iwyu
  fonts-liberation2 fonts-dejavu-extra
)
if [ "${1:-}" = fuzz ]; then
  packages+=(clang-14 libclang-rt-14-dev)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
echo "Installing: ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
