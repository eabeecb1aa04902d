#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in a folder of their own and runs them side by side for a
# bounded time, seeded from the corpus under tests/fuzz/corpus. Fails on any crash, hang, leak or
# sanitizer report; what the fuzzer found stays in the build folder for the next run.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${FUZZ_BUILD:-build-fuzz}
seconds=${FUZZ_SECONDS:-60}

cmake -S tests/fuzz -B "$build" -DCMAKE_CXX_COMPILER=clang++-14 >/dev/null
cmake --build "$build" -j "${JOBS:-2}"

declare -A seeds=([ScriptFuzz]=script [NumberRuleFuzz]=number)
declare -A pids=()
mkdir -p "$build/artifacts"
for target in "${!seeds[@]}"; do
  mkdir -p "$build/corpus/${seeds[$target]}"
  echo "Fuzzing $target for $seconds s"
  "$build/$target" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
    -artifact_prefix="$build/artifacts/$target-" \
    "$build/corpus/${seeds[$target]}" "tests/fuzz/corpus/${seeds[$target]}" >"$build/$target.log" 2>&1 &
  pids[$target]=$!
done

status=0
for target in "${!pids[@]}"; do
  if wait "${pids[$target]}"; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$build/$target.log")
    echo "$target: $runs executions, no finding"
  else
    status=1
    echo "$target: FAILED, see $build/$target.log and $build/artifacts/"
    tail -n 40 "$build/$target.log"
  fi
done
exit $status
