#!/bin/sh
# Builds the libFuzzer targets with clang (AddressSanitizer and
# UndefinedBehaviorSanitizer on) and runs each for a bounded time, two at a
# time, starting from the committed seeds in fuzz/<target>/seeds/.
# Usage: scripts/fuzz.sh [seconds per target]   (default 60)
set -eu
cd "$(dirname "$0")/.."
. scripts/packages.sh
require_packages cmake clang libclang-rt-14-dev libfuzzer-14-dev python3
seconds=${1:-60}
build=build/fuzz
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz
ctest --preset fuzz

run() {
  # New inputs go to a corpus in the build tree; the committed seeds stay as they are.
  mkdir -p "$build/corpus/$1"
  "$build/$1_fuzz" -max_total_time="$seconds" -print_final_stats=1 \
    -artifact_prefix="$build/$1-" "$build/corpus/$1" "fuzz/$1/seeds" >"$build/$1.log" 2>&1 ||
    { tail -40 "$build/$1.log"; echo "fuzz target $1 failed; the input is in $build/$1-*"; return 1; }
  echo "$1: $(sed -n 's/^stat::number_of_executed_units: *//p' "$build/$1.log") runs, no failure"
}
status=0
for pair in "checksum convert" "string_list values"; do
  # shellcheck disable=SC2086 # the pair is split into its two targets
  set -- $pair
  run "$1" & first=$!
  run "$2" & second=$!
  wait $first || status=1
  wait $second || status=1
done
exit $status
