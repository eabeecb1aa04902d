#!/usr/bin/env bash
# Installs what Orvandel needs to build and test on Debian 12; does nothing when all is there.
# `setup.sh fuzz` also installs clang and its libFuzzer and sanitizer runtimes, which only
# `make fuzz` needs: the build, the tests and the sanitizer build use g++.
# `setup.sh --check GROUP...` installs nothing: it names what the groups (build, test, lint) lack,
# says how to install it, and fails when something is missing.
set -euo pipefail

declare -A groups=(
  [build]="cmake g++ make pkgconf dpkg-dev qt6-base-dev libgl-dev libxcb1-dev libzip-dev libdeflate-dev zlib1g-dev libarchive-dev
           libgtest-dev libgmock-dev python3"
  [test]="unzip zip python3 p7zip-full libarchive-tools tzdata strace faketime time xvfb desktop-file-utils
          dpkg-dev lintian man-db systemd bash-completion fonts-liberation2 fonts-dejavu-extra"
  [lint]="clang-format clang-tidy iwyu"
  [fuzz]="clang-14 libclang-rt-14-dev"
)

installed() {
  dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'
}

missing_from() {  # missing_from GROUP...: the packages of those groups that are not installed
  local group p
  for group in "$@"; do
    for p in ${groups[$group]}; do
      installed "$p" || echo "$p"
    done
  done | sort -u
}

if [ "${1:-}" = --check ]; then
  shift
  mapfile -t missing < <(missing_from "$@")
  [ ${#missing[@]} -eq 0 ] && exit 0
  echo "Missing Debian packages: ${missing[*]}" >&2
  echo "Install them with: sudo apt-get install ${missing[*]}" >&2
  echo "(or run make test or make demo, which install everything the build and the tests need)" >&2
  exit 1
fi

wanted=(build test lint)
[ "${1:-}" = fuzz ] && wanted+=(fuzz)
mapfile -t missing < <(missing_from "${wanted[@]}")
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
echo "Installing: ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
