#!/usr/bin/env bash
# Run as root, the tests of what permission bits refuse skip (their names end in WithoutRoot); this runs
# them as the user nobody, from copies of the test programs that nobody may read.
set -euo pipefail
build=${1:-build}
if [ "$(id -u)" -ne 0 ]; then
    exit 0  # they ran with the rest
fi
copy=$(mktemp -d)
trap 'rm -rf "$copy"' EXIT
cp "$build/tests/core_tests" "$build/tests/ui_tests" "$copy/"
chmod 755 "$copy" "$copy/core_tests" "$copy/ui_tests"
for tests in core_tests ui_tests; do
    setpriv --reuid=nobody --regid=nogroup --clear-groups -- \
        env HOME="$copy" QT_QPA_PLATFORM=offscreen "$copy/$tests" --gtest_filter='*WithoutRoot'
done
