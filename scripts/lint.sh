#!/usr/bin/env bash
# `make lint`: the house format, clang-tidy's checks (.clang-tidy), include-what-you-use on the core
# and the one-way layers. Prints every finding; fails on any. Needs a configured build folder,
# whose compile_commands.json tells the tools how each file is compiled.
set -uo pipefail
build=${1:-build}
cd "$(dirname "$0")/.." || exit 2
jobs=$(nproc)
status=0

mapfile -t all < <(git ls-files '*.cpp' '*.h')
# The core: the platform layer, the script file and the rooms of the batch run, without Qt.
# The Windows implementation of os/ is compiled only by the MinGW build: the tools see this system's.
core_folders=(os failure trust script source deflate zip store control run)
other_system=':!os/windows/*'
mapfile -t core < <(git ls-files "${core_folders[@]/%//*.cpp}" "$other_system")
mapfile -t sources < <(git ls-files "${core_folders[@]/%//*.cpp}" 'frame/*.cpp' 'ui/*.cpp' 'app/*.cpp' "$other_system")

echo "== clang-format (.clang-format)"
clang-format --dry-run --Werror "${all[@]}" || status=1

echo "== clang-tidy (.clang-tidy)"
printf '%s\n' "${sources[@]}" | xargs -P "$jobs" -n 1 clang-tidy -p "$build" --quiet 2>/dev/null || status=1

echo "== include-what-you-use on the core (.iwyu.imp)"
iwyu=$(iwyu_tool -p "$build" -j "$jobs" "${core[@]}" -- -Xiwyu --no_fwd_decls -Xiwyu --cxx17ns \
         -Xiwyu --mapping_file="$PWD/.iwyu.imp" -Xiwyu --no_comments 2>&1)
if grep -q "should add these lines\|should remove these lines" <<<"$iwyu"; then
    grep -v "has correct #includes" <<<"$iwyu" | sed '/^$/d'
    status=1
fi

echo "== layers"
sh tests/layers.sh || status=1

[ "$status" -eq 0 ] && echo "lint: no finding"
exit "$status"
