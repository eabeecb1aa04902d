#!/usr/bin/env bash
# Reads CTest's output on standard input (passing it through) and fails when a test was skipped that
# the list of expected skips does not name: a skip must never pass for a pass unnoticed.
set -uo pipefail
expected=${1:?usage: check-skips.sh EXPECTED-SKIPS-FILE}
output=$(tee /dev/stderr)
skipped=$(sed -n 's/^[[:space:]]*[0-9]* - \(.*\) (Skipped)$/\1/p' <<<"$output" | sort)
unexpected=$(comm -23 <(printf '%s\n' "$skipped" | sed '/^$/d') <(grep -v '^#' "$expected" | sort))
if [ -n "$unexpected" ]; then
    echo "Skipped, and not expected to be:" >&2
    echo "$unexpected" >&2
    exit 1
fi
