#!/bin/sh
# Reads the tool's output with binutils, a reader independent of the tool:
# objcopy must accept "Firmware_Gerado.s", and the memory image must differ from
# the release's only where the serial digits and the timer value were written.
# The addresses come from the release's description (decimal or 0x hex).
# Usage: objcopy_check.sh <release.s> <serial address> <timer address> <tool> [emulator...]
set -eu
release=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
serial_address=$(($2))
timer_address=$(($3))
shift 3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
tool=$(basename "$1")
cp "$1" "$work/$tool"
shift
"$@" "$work/$tool" "$release" 1234 400 >/dev/null
cd "$work"
objcopy -I srec -O binary "$release" release.bin
objcopy -I srec -O binary Firmware_Gerado.s output.bin

# The binary starts at the lowest loaded address, whatever the address width.
lowest=$(objdump -b srec -h "$release" | awk '$1 ~ /^[0-9]+$/ { print $4 }' | sort | head -n 1)
serial=$(dd if=output.bin bs=1 skip=$((serial_address - 0x$lowest)) count=4 2>/dev/null)
timer=$(od -An -tu2 -j $((timer_address - 0x$lowest)) -N2 output.bin | tr -d ' ')
changed=$(cmp -l release.bin output.bin | wc -l)
echo "serial=$serial timer=$timer changed_bytes=$changed"
[ "$serial" = 1234 ] && [ "$timer" = 400 ] && [ "$changed" -eq 6 ]
