#!/usr/bin/env bash
# Run as root, the tests of what permission bits refuse skip; this runs them as the user nobody, from a
# copy of the test program that nobody may read.
set -euo pipefail
build=${1:-build}
if [ "$(id -u)" -ne 0 ]; then
    exit 0  # they ran with the rest
fi
copy=$(mktemp -d)
trap 'rm -rf "$copy"' EXIT
cp "$build/tests/core_tests" "$copy/"
chmod 755 "$copy" "$copy/core_tests"
setpriv --reuid=nobody --regid=nogroup --clear-groups -- env HOME="$copy" "$copy/core_tests" --gtest_filter='*WithoutRoot'
