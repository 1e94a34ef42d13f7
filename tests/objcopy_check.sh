#!/bin/sh
# Reads the tool's output with binutils, a reader independent of the tool:
# objcopy must accept "Firmware_Gerado.s", and its memory image must be the
# release's with the serial digits and the timer value written, nothing else.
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
serial_offset=$((serial_address - 0x$lowest))
timer_offset=$((timer_address - 0x$lowest))

# The release's memory with the six bytes written as the tool must write them:
# each serial byte keeps its high digit and takes 1, 2, 3 or 4 as its low one;
# 400 is 0x0190, low byte first. The placeholders are the release's own bytes.
cp release.bin expected.bin
patch_byte() { # <offset> <value>
  printf '%b' "\\$(printf %03o "$2")" | dd of=expected.bin bs=1 seek="$1" conv=notrunc 2>/dev/null
}
for digit in 1 2 3 4; do
  offset=$((serial_offset + digit - 1))
  placeholder=$(od -An -tu1 -j "$offset" -N1 release.bin | tr -d ' ')
  patch_byte "$offset" $((placeholder / 16 * 16 + digit))
done
patch_byte "$timer_offset" $((0x90))
patch_byte $((timer_offset + 1)) $((0x01))
echo "serial bytes: $(od -An -tx1 -j "$serial_offset" -N4 output.bin)," \
  "timer: $(od -An -tu2 -j "$timer_offset" -N2 output.bin | tr -d ' ')," \
  "bytes changed: $(cmp -l release.bin output.bin | wc -l)"
cmp expected.bin output.bin
