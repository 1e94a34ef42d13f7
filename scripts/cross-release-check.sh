#!/bin/sh
# The path a firmware engineer takes, with a real cross-compiled release: a tiny
# Cortex-M program (tests/cross-release/) built with arm-none-eabi-gcc and
# exported by objcopy as S-records; its addresses read with nm and its
# placeholders from the image; its description written; a station build
# configured with it; the built tool run on the image, and binutils reading the
# output back. Then the four mistakes engineers make must each stop configure,
# naming their field.
set -eu
cd "$(dirname "$0")/.."
. scripts/packages.sh
require_packages gcc-arm-none-eabi binutils-arm-none-eabi binutils cmake g++ make python3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

flash=0x08000000 # the origin in tests/cross-release/link.ld
build_release() { # <image> [compiler options...]
  image=$1
  shift
  arm-none-eabi-gcc -mcpu=cortex-m4 -mthumb -O2 -nostdlib -T tests/cross-release/link.ld "$@" \
    tests/cross-release/params.c -o "$work/fw.elf"
  arm-none-eabi-objcopy -O srec --srec-len=16 "$work/fw.elf" "$image"
}
build_release "$work/release.s"

# The addresses as the linker placed them, the bytes as the image holds them.
address() { arm-none-eabi-nm "$work/fw.elf" | awk -v name="$1" '$3 == name { print "0x" $1 }'; }
serial=$(address serial)
timer=$(address timer)
arm-none-eabi-objcopy -O binary "$work/fw.elf" "$work/flash.bin"
bytes() { od -An -tx1 -j $(($1 - flash)) -N"$2" "$work/flash.bin" | tr -d ' \n'; }
echo "nm: serial at $serial holding $(bytes "$serial" 4), timer at $timer holding $(bytes "$timer" 2)"

# Usage: describe <description> <serial address> <serial bytes> <timer address> <timer bytes>
describe() {
  cat >"$1" <<EOF
{
  "image": "release.s",
  "image_sha256": "$(sha256sum <"$work/release.s" | cut -c1-64)",
  "firmware_version": "9.9-arm",
  "serial_address": "$2",
  "serial_placeholder": "$3",
  "timer_address": "$4",
  "timer_placeholder": "$5"
}
EOF
}
describe "$work/release.json" "$serial" "$(bytes "$serial" 4)" "$timer" "$(bytes "$timer" 2)"

cmake --preset linux -B "$work/build" -DTARVEX_RELEASE="$work/release.json" | grep -A9 '^-- Release'
cmake --build "$work/build" --target Tarvex_ZUT_KIMU -j2 >/dev/null
tests/objcopy_check.sh "$work/release.s" "$serial" "$timer" "$work/build/Tarvex_ZUT_KIMU"

# Usage: refused <mistake> <field>: the description at $work/release.json must
# stop configure with a message naming the field.
script=cmake/release_description.py
refused() {
  if python3 "$script" "$work/release.json" "$work/r.h" "$work/r.cmake" 2>"$work/error"; then
    echo "$1: configure accepted it"
    return 1
  fi
  grep -q ": $2: " "$work/error" || { echo "$1: the refusal does not name $2:"; cat "$work/error"; return 1; }
  echo "$1: $(sed 's/^release description [^:]*: //' "$work/error")"
}
describe "$work/release.json" "$timer" "$(bytes "$serial" 4)" "$serial" "$(bytes "$timer" 2)"
refused "swapped addresses" 'serial_\(address\|placeholder\)'
describe "$work/release.json" "$(printf 0x%X $((serial + 2)))" "$(bytes "$serial" 4)" "$timer" "$(bytes "$timer" 2)"
refused "serial address off by two" serial_placeholder
describe "$work/release.json" "$serial" 00000000 "$timer" "$(bytes "$timer" 2)"
refused "unexpected placeholder" serial_placeholder
describe "$work/release.json" "$serial" "$(bytes "$serial" 4)" "$timer" "$(bytes "$timer" 2)"
build_release "$work/release.s" -DREBUILT
refused "rebuilt image" image_sha256
echo "cross release: served exactly, and the four mistakes refused at configure"
