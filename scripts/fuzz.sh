#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in a folder of their own and runs them side by side for a
# bounded time: the script reader and the number rule seeded from tests/fuzz/corpus/script and
# /number; the record reader, the checks, the merge and the walk through archives inside archives
# seeded with the archives the program wrote (tests/fuzz/corpus/archives) and the foreign corpus
# tests/support/foreign_archives.py builds. Fails on any crash, hang, leak or sanitizer report; what the
# fuzzer found stays in the build folder for the next run. Prints each target's executions and the
# size of its corpus.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${FUZZ_BUILD:-build-fuzz}
seconds=${FUZZ_SECONDS:-60}

cmake -S tests/fuzz -B "$build" -DCMAKE_CXX_COMPILER=clang++-14 >/dev/null
cmake --build "$build" -j "${JOBS:-2}"

# The foreign corpus, but for its archives too large to mutate usefully (65537 entries).
foreign="$build/seeds/foreign"
rm -rf "$foreign"
mkdir -p "$foreign"
python3 tests/support/foreign_archives.py "$foreign" >/dev/null
find "$foreign" -type f -size +64k -delete

declare -A seeds=([ScriptFuzz]=script [NumberRuleFuzz]=number [RecordsFuzz]=records [CheckFuzz]=check [MergeFuzz]=merge
                  [WalkFuzz]=walk)
declare -A pids=()
mkdir -p "$build/artifacts"
for target in "${!seeds[@]}"; do
  corpus="$build/corpus/${seeds[$target]}"
  mkdir -p "$corpus"
  if [ -d "tests/fuzz/corpus/${seeds[$target]}" ]; then
    sources=("tests/fuzz/corpus/${seeds[$target]}")
    options=()
  else
    sources=(tests/fuzz/corpus/archives "$foreign")
    options=(-max_len=65536)
  fi
  echo "Fuzzing $target for $seconds s"
  "$build/$target" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 "${options[@]}" \
    -artifact_prefix="$build/artifacts/$target-" "$corpus" "${sources[@]}" >"$build/$target.log" 2>&1 &
  pids[$target]=$!
done

status=0
for target in "${!pids[@]}"; do
  if wait "${pids[$target]}"; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$build/$target.log")
    files=$(find "$build/corpus/${seeds[$target]}" -type f | wc -l)
    echo "$target: $runs executions, corpus of $files inputs, no finding"
  else
    status=1
    echo "$target: FAILED, see $build/$target.log and $build/artifacts/"
    tail -n 40 "$build/$target.log"
  fi
done
exit $status
