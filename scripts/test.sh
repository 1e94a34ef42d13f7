#!/bin/sh
# Builds the tool and runs every test: natively on Linux, and cross-built for
# Windows under Wine. Installs the Debian packages it needs.
set -eu
cd "$(dirname "$0")/.."
. scripts/packages.sh
install_packages cmake g++ make libssl-dev googletest binutils util-linux \
  clang libclang-rt-14-dev libfuzzer-14-dev g++-mingw-w64-x86-64 wine64 \
  libbenchmark-dev srecord python3 clang-format clang-tidy

echo "== Linux: unit and end-to-end tests"
cmake -S . -B build/test -DCMAKE_BUILD_TYPE=Debug -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >/dev/null
cmake --build build/test -j2
ctest --test-dir build/test -j2 --output-on-failure

echo "== Lint: clang-format and clang-tidy"
clang-format --dry-run --Werror src/*.h src/*.cpp bench/*.h bench/*.cpp
# Every file the Linux build compiles (the Win32 and fuzzing files are not in it).
linux_sources=$(ls src/*.cpp | grep -v -e '-win32\.cpp$' -e '_fuzz\.cpp$')
# shellcheck disable=SC2086
clang-tidy -p build/test --quiet $linux_sources >build/test/clang-tidy.log 2>&1 ||
  { grep -v "warnings generated" build/test/clang-tidy.log; exit 1; }

echo "== Linux, clang with AddressSanitizer and UndefinedBehaviorSanitizer: the same tests"
sanitizers="-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"
cmake -S . -B build/test-sanitizers -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_CXX_FLAGS="$sanitizers" -DCMAKE_EXE_LINKER_FLAGS="$sanitizers" -DTARVEX_STATIC=OFF >/dev/null
cmake --build build/test-sanitizers -j2
ctest --test-dir build/test-sanitizers -j2 --output-on-failure

echo "== Windows (MinGW-w64, under Wine): unit and end-to-end tests"
cmake -S . -B build/test-windows -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake >/dev/null
cmake --build build/test-windows -j2
# One prefix inside the build tree and one wineserver kept up for the whole suite.
WINEPREFIX="$PWD/build/test-windows/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml=
export WINEPREFIX WINEDEBUG WINEDLLOVERRIDES
mkdir -p "$WINEPREFIX"
/usr/lib/wine/wineserver -k 2>/dev/null || true
/usr/lib/wine/wineserver -p
trap '/usr/lib/wine/wineserver -k 2>/dev/null || true' EXIT
/usr/lib/wine/wine64 wineboot --init >/dev/null 2>&1
ctest --test-dir build/test-windows -j2 --output-on-failure

echo "== Fuzzing, ${TARVEX_FUZZ_SECONDS:-60} s a target"
scripts/fuzz.sh "${TARVEX_FUZZ_SECONDS:-60}"

echo "== Station packages: contents, sums and a run of each"
scripts/package-check.sh

echo "== Reproducible release builds: two clean builds of HEAD compared"
scripts/reproducible-check.sh

echo "== Benchmarks, smoke run (bench/run.sh without --smoke for the full figures)"
bench/run.sh --smoke
