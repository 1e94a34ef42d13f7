#!/bin/sh
# Reads the tool's output with binutils, a reader independent of the tool:
# objcopy must accept "Firmware_Gerado.s", and its memory image must be the
# release's with the serial digits and the timer value written, nothing else;
# with --image-check, also the value of the firmware's check over its image,
# which this script computes over the release as patched with the check
# catalogue (cmake/check_catalogue.py, python3-crcmod under /usr/bin/python3),
# the fill byte where no record loads one. The addresses come from the
# release's description (decimal or 0x hex).
# Usage: objcopy_check.sh [--image-check <algorithm> <from> <to> <at> little|big <fill>]
#          <release.s> <serial address> <timer address> <tool> [emulator...]
set -eu
check_algorithm=
if [ "$1" = --image-check ]; then
  check_algorithm=$2 check_from=$(($3)) check_to=$(($4)) check_at=$(($5)) check_order=$6
  check_fill=$7
  shift 7
fi
catalogue=$(cd "$(dirname "$0")/../cmake" && pwd)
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
# Holes between records read as the fill, as the firmware's check reads them.
objcopy -I srec -O binary --gap-fill "0x${check_fill:-00}" "$release" release.bin
objcopy -I srec -O binary --gap-fill "0x${check_fill:-00}" Firmware_Gerado.s output.bin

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

# Then the check over [from, to) of that memory, the fill where the binary
# ends before the range does (or starts after it), written at its address in
# its byte order.
check=
if [ -n "$check_algorithm" ]; then
  check_offset=$((check_at - 0x$lowest))
  value=$(/usr/bin/python3 - "$catalogue" expected.bin $((0x$lowest)) "$check_algorithm" \
    "$check_from" "$check_to" "$check_order" "$check_fill" <<'EOF'
import sys
sys.path.insert(0, sys.argv[1])
from check_catalogue import CATALOGUE, compute
with open(sys.argv[2], "rb") as image:
    memory = image.read()
lowest, algorithm = int(sys.argv[3]), CATALOGUE[sys.argv[4]]
start, end, fill = int(sys.argv[5]), int(sys.argv[6]), bytes.fromhex(sys.argv[8])
below = fill * max(0, min(end, lowest) - start)
inside = memory[max(start - lowest, 0):max(end - lowest, 0)]
above = fill * (end - start - len(below) - len(inside))
value = compute(algorithm, below + inside + above).to_bytes(algorithm.size, sys.argv[7])
print(" ".join(str(byte) for byte in value))
EOF
  )
  count=0
  for byte in $value; do
    patch_byte $((check_offset + count)) "$byte"
    count=$((count + 1))
  done
  check=" $check_algorithm:$(od -An -tx1 -j "$check_offset" -N$count output.bin),"
fi
echo "serial bytes: $(od -An -tx1 -j "$serial_offset" -N4 output.bin)," \
  "timer: $(od -An -tu2 -j "$timer_offset" -N2 output.bin | tr -d ' '),$check" \
  "bytes changed: $(cmp -l release.bin output.bin | wc -l)"
cmp expected.bin output.bin
