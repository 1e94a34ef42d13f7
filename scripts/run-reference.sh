#!/bin/sh
# Builds the tool and personalises the shipped reference release.
# Usage: scripts/run-reference.sh [serial] [timer]   (defaults: 1234 400)
set -eu
cd "$(dirname "$0")/.."
scripts/install-dependencies.sh station
cmake --preset linux >/dev/null
cmake --build --preset linux >/dev/null
status=0
build/release/Tarvex_ZUT_KIMU firmware/kimu-1.1.s "${1:-1234}" "${2:-400}" >build/release/console.txt || status=$?
# The report is Windows-1252 with "<br>" after every line; show it as UTF-8 lines.
iconv -f WINDOWS-1252 -t UTF-8 build/release/console.txt | sed 's/<br>/\n/g' | tr '\r' '\n'
echo "exit code: $status"
[ "$status" -eq 0 ] && echo "output image: build/release/Firmware_Gerado.s"
exit "$status"
