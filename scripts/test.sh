#!/bin/sh
# Builds the tool and runs every test. Installs the Debian packages it needs.
set -eu
cd "$(dirname "$0")/.."
. scripts/packages.sh
install_packages cmake g++ make libssl-dev googletest binutils

echo "== Linux build: unit and end-to-end tests"
cmake -S . -B build/test -DCMAKE_BUILD_TYPE=Debug >/dev/null
cmake --build build/test -j2
ctest --test-dir build/test -j2 --output-on-failure
