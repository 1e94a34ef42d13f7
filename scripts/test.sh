#!/bin/sh
# Builds the tool and runs its tests: natively on Linux, and cross-built for
# Windows under Wine. Installs what it needs first (scripts/install-dependencies.sh).
# Usage: scripts/test.sh [stage...]   (no stage: every stage, in this order)
#   unit            Linux: unit, in-process and end-to-end tests
#   second-release  the same tests, built for the other shipped releases (one checking its CRC)
#   cross-release   releases cross-compiled for Cortex-M (one checking its CRC), ColdFire and ATmega328P:
#                   served, booted in emulators, mistakes refused
#   lint            clang-format and clang-tidy
#   sanitizers      the tests under AddressSanitizer and UndefinedBehaviorSanitizer
#   windows         the MinGW-w64 build and its tests under Wine
#   fuzz            a minute of fuzzing each target (TARVEX_FUZZ_SECONDS)
#   packages        the station packages: contents, sums, notes and a run of each,
#                   for the reference release and (serve-release.sh) another
#   signing         a package signed with a throw-away certificate, verified
#   reproducible    two clean release builds compared byte for byte
#   bench           a smoke run of the benchmarks
set -eu
cd "$(dirname "$0")/.."
all_stages="unit second-release cross-release lint sanitizers windows fuzz packages signing reproducible bench"
for stage in "$@"; do
  case "$stage" in
    "" | *[!a-z-]*) stage_is_known=false ;;
    *) case " $all_stages " in *" $stage "*) stage_is_known=true ;; *) stage_is_known=false ;; esac ;;
  esac
  case $stage_is_known in
    true) ;;
    *) echo "unknown stage '$stage'; the stages are: $all_stages" >&2; exit 2 ;;
  esac
done
# shellcheck disable=SC2086 # the list is split into its stages
[ $# -eq 0 ] && set -- $all_stages

scripts/install-dependencies.sh
# Here, where the locales are made and the tests run as root, a locale or a
# test that needs root and is missing fails instead of skipping.
export TARVEX_REQUIRE_LOCALES=1 TARVEX_REQUIRE_ROOT_TESTS=1

# Configures, builds and tests one preset.
preset_tests() {
  cmake --preset "$1" >/dev/null
  cmake --build --preset "$1"
  ctest --preset "$1"
}

stage_unit() {
  echo "== Linux: unit, in-process and end-to-end tests"
  preset_tests dev
}

stage_second_release() {
  echo "== Linux, built for the three other shipped releases: the same tests"
  # S3 records with CR LF; S2 records with LF, empty lines, a Ctrl-Z and zero
  # placeholders; S1 records of a firmware checking its image, whose CRC each
  # run refreshes. The folders are scripts/serve-release.sh's, so that the
  # packages stage finds the S3 tests built.
  for release in s3 s2 crc; do
    build=build/serve-test-release-$release/dev
    cmake --preset dev -B "$build" \
      -DTARVEX_RELEASE="$PWD/firmware/test-release-$release/release.json" >/dev/null
    cmake --build "$build" -j2
    ctest --test-dir "$build" -j2 --output-on-failure
  done
}

stage_cross_release() {
  echo "== Real cross-compiled releases (Cortex-M, one checking its CRC; ColdFire; ATmega328P): served exactly, booted in emulators, mistakes refused"
  scripts/cross-release-check.sh
}

stage_lint() {
  echo "== Lint: clang-format and clang-tidy"
  clang-format --dry-run --Werror src/*.h src/*.cpp tests/*.h tests/*.cpp fuzz/*/*.cpp bench/*.h bench/*.cpp
  # clang-tidy reads the dev build's compile commands.
  cmake --preset dev >/dev/null
  # Every file the Linux build compiles (the Win32 files are not in it).
  linux_sources=$(printf '%s\n' src/*.cpp tests/*.cpp | grep -v -e '-win32\.cpp$')
  # shellcheck disable=SC2086
  clang-tidy -p build/dev --quiet $linux_sources >build/dev/clang-tidy.log 2>&1 ||
    { grep -v "warnings generated" build/dev/clang-tidy.log; exit 1; }
}

stage_sanitizers() {
  echo "== Linux, clang with AddressSanitizer and UndefinedBehaviorSanitizer: the same tests"
  preset_tests sanitizers
}

stage_windows() {
  echo "== Windows (MinGW-w64, under Wine): the same tests"
  cmake --preset windows-tests >/dev/null
  cmake --build --preset windows-tests
  # One wineserver kept up for the whole suite.
  scripts/wine.sh build/windows-tests --start
  trap 'scripts/wine.sh build/windows-tests --stop' EXIT
  rm -f build/windows-tests/wine-retries.log
  ctest --preset windows-tests
  if [ -s build/windows-tests/wine-retries.log ]; then
    echo "Wine failed to start a program and it was run again:"
    cat build/windows-tests/wine-retries.log
  fi
  scripts/wine.sh build/windows-tests --stop
  trap - EXIT
}

stage_fuzz() {
  echo "== Fuzzing, ${TARVEX_FUZZ_SECONDS:-60} s a target"
  scripts/fuzz.sh "${TARVEX_FUZZ_SECONDS:-60}"
}

stage_packages() {
  echo "== Station packages: contents, sums, notes and a run of each"
  scripts/package-check.sh
  echo "== A shipped test release served by scripts/serve-release.sh: its packages name it"
  scripts/serve-release.sh firmware/test-release-s3/release.json
  echo "== The same release refused (another image digest): no package of it is left"
  refused=$(mktemp -d)
  mkdir "$refused/test-release-s3"
  cp firmware/test-release-s3/*.s "$refused/test-release-s3/"
  sed -E "s/[0-9a-f]{64}/$(printf %064d 0)/" firmware/test-release-s3/release.json \
    >"$refused/test-release-s3/release.json"
  if scripts/serve-release.sh "$refused/test-release-s3/release.json" >"$refused/log" 2>&1; then
    cat "$refused/log"; echo "a description with a wrong digest was served"; exit 1
  fi
  grep -q ": image_sha256: " "$refused/log" ||
    { cat "$refused/log"; echo "the description was not refused for its digest"; exit 1; }
  rm -rf "$refused"
  left=$(find build/serve-test-release-s3/linux build/serve-test-release-s3/windows \
    -name '*.tar.gz' -o -name '*.zip')
  [ -z "$left" ] || { echo "a refused description left packages:"; echo "$left"; exit 1; }
}

stage_signing() {
  echo "== Signed Windows package: a throw-away certificate, verified, and unsigned again"
  scripts/signing-check.sh
}

stage_reproducible() {
  echo "== Reproducible release builds: two clean builds of HEAD compared"
  scripts/reproducible-check.sh
}

stage_bench() {
  echo "== Benchmarks, smoke run (bench/run.sh without --smoke for the full figures)"
  bench/run.sh --smoke
}

for stage in "$@"; do
  "stage_$(printf '%s' "$stage" | tr - _)"
done
echo "== Passed: $*"
