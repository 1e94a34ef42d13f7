#!/bin/sh
# Reads the tool's output with binutils, a reader independent of the tool:
# objcopy must accept "Firmware_Gerado.s", and the memory image must differ from
# the release's only where the serial digits and the timer value were written.
# Usage: objcopy_check.sh <release.s> <tool> [emulator...]
set -eu
release=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
shift
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
tool=$(basename "$1")
cp "$1" "$work/$tool"
shift
"$@" "$work/$tool" "$release" 1234 400 >/dev/null
cd "$work"
objcopy -I srec -O binary "$release" release.bin
objcopy -I srec -O binary Firmware_Gerado.s output.bin

# The parameter record is line 59; its data starts 40 bytes (serial) and 70
# bytes (timer) after its address. The binary starts at the first data record's.
record_address=$(sed -n 59p "$release" | cut -c5-8)
first_address=$(sed -n 2p "$release" | cut -c5-8)
offset=$((0x$record_address - 0x$first_address))
serial=$(dd if=output.bin bs=1 skip=$((offset + 40)) count=4 2>/dev/null)
timer=$(od -An -tu2 -j $((offset + 70)) -N2 output.bin | tr -d ' ')
changed=$(cmp -l release.bin output.bin | wc -l)
echo "serial=$serial timer=$timer changed_bytes=$changed"
[ "$serial" = 1234 ] && [ "$timer" = 400 ] && [ "$changed" -eq 6 ]
