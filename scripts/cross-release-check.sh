#!/bin/sh
# The path a firmware engineer takes, with real cross-compiled releases,
# proven on the device: each firmware (tests/cross-release/: params.c holds the
# parameter block of all of them, boot_line.c prints the line) is built from
# source and exported as S-records; its description is written; a Linux
# station build is configured with it; the built tool personalises the image
# for several serials and timers; each personalised image boots in an emulator
# and must print exactly the serial and the timer given.
# - Cortex-M on QEMU's lm3s6965evb, described by addresses: nm's for the
#   parameter block, and its members' offsets; binutils reads one output back,
#   and the four mistakes engineers make must each stop configure, naming
#   their field.
# - Cortex-M checking its own image (image_crc.c): CRC-32/ISO-HDLC over its
#   flash from 0x0 up to the CRC word after the parameter block, which
#   srec_cat inserts into the S-records after linking. Described by symbols
#   with image_check: binutils reads one output back, its CRC computed apart;
#   every image must also print CRC=OK, and one whose CRC was not refreshed
#   CRC=BAD and no values; described without image_check, or with the wrong
#   algorithm or byte order, configure must stop, naming image_check.
# - ColdFire MCF5208 on QEMU's mcf5208evb, big-endian, described by symbols:
#   the timer stays low byte first in the record, and the firmware reads it so.
# - ATmega328P on simavr, its parameters an initialised RAM variable,
#   described by its symbols in the ELF, from which configure derives where
#   the image holds the variable's flash copy; nm's RAM address given as an
#   address must stop configure.
set -eu
cd "$(dirname "$0")/.."
. scripts/packages.sh
require_packages gcc-arm-none-eabi binutils-arm-none-eabi binutils cmake g++ make python3 \
  python3-pyelftools python3-crcmod qemu-system-arm qemu-system-misc simavr gcc-avr avr-libc \
  binutils-avr gcc-m68k-linux-gnu binutils-m68k-linux-gnu srecord
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
sources=$PWD/tests/cross-release
# A boot that does not end in this time has hung (killed 5 s after if it
# ignores the signal): the stage fails, CI goes on.
boot_seconds=30

# Usage: describe <description> address|symbol <serial's> <serial bytes> <timer's> <timer bytes> [<image_check>]
# The image is release.s beside the description; symbols are fw.elf's;
# image_check is the JSON object of the firmware's check over its image.
describe() {
  elf=""
  [ "$2" = symbol ] && elf='
  "elf": "fw.elf",'
  check=""
  [ $# -ge 7 ] && check=",
  \"image_check\": $7"
  cat >"$1" <<EOF
{
  "image": "release.s",$elf
  "image_sha256": "$(sha256sum <"$(dirname "$1")/release.s" | cut -c1-64)",
  "firmware_version": "$(basename "$(dirname "$1")")-test",
  "serial_$2": "$3",
  "serial_placeholder": "$4",
  "timer_$2": "$5",
  "timer_placeholder": "$6"$check
}
EOF
}

# Usage: station <folder>: configures the Linux station build for
# <folder>/release.json, showing what configure derived, and builds it. The
# releases take turns in one build folder, so that each rebuilds only what
# depends on its release.
station=$work/station
station() {
  cmake --preset linux -B "$station" -DTARVEX_RELEASE="$1/release.json" >"$work/configure"
  awk '/^-- Release/ { shown = 1 } /^-- Configuring done/ { shown = 0 } shown' "$work/configure"
  cmake --build "$station" --target Tarvex_ZUT_KIMU -j2 >/dev/null
}

# Usage: printed <console>: the boot line the device printed, or its verdict
# alone.
printed() {
  grep -a -o -E 'SERIAL=[^ ]* TIMER=[^ .]*( CRC=[^ .]*)?|CRC=[^ .]*' "$1" || true
}

# Usage: boots <folder> <boot command> [<verdict>]: personalises
# <folder>/release.s with the station build for each pair and boots the output
# with the command (given the image); the device must print exactly the
# serial and the timer's value, and the verdict after them (" CRC=OK") when
# given. The timer's hexadecimal spellings must reach the device as their value.
boots() {
  for pair in 1001:300 9999:500 1234:400 5678:0x1F3:499 2468:\$12D:301; do
    given_serial=${pair%%:*}
    given_timer=${pair#*:}
    given_timer=${given_timer%%:*}
    expected="SERIAL=$given_serial TIMER=${pair##*:}${3:-}"
    "$station/Tarvex_ZUT_KIMU" "$1/release.s" "$given_serial" "$given_timer" >"$work/report" ||
      { echo "$given_serial $given_timer: the tool failed:"; cat "$work/report"; echo; return 1; }
    status=0
    "$2" "$station/Firmware_Gerado.s" >"$work/console" 2>&1 || status=$?
    line=$(printed "$work/console")
    if [ "$status" -ne 0 ] || [ "$line" != "$expected" ]; then
      [ "$status" -eq 124 ] && status="124: no end within $boot_seconds s"
      echo "$given_serial $given_timer: expected '$expected', the device printed '$line' (exit $status):"
      cat "$work/console"
      return 1
    fi
    echo "$given_serial $given_timer: $line"
  done
}

# Usage: refused <description> <mistake> <field>: the description must stop
# configure with a message naming the field. Debian's interpreter has the
# modules a description by symbols or with an image check needs.
script=cmake/release_description.py
refused() {
  description=$1
  shift
  if /usr/bin/python3 "$script" "$description" "$work/r.h" "$work/r.cmake" 2>"$work/error"; then
    echo "$1: configure accepted it"
    return 1
  fi
  grep -q ": $2: " "$work/error" || { echo "$1: the refusal does not name $2:"; cat "$work/error"; return 1; }
  echo "$1: $(sed 's/^release description [^:]*: //' "$work/error")"
}

# Usage: bytes <binary> <offset> <count>: the bytes there, in hexadecimal.
bytes() { od -An -tx1 -j $(($2)) -N"$3" "$1" | tr -d ' \n'; }

# Usage: address <tools' prefix> <elf> <symbol>: nm's address of the symbol.
address() { "$1-nm" "$2" | awk -v name="$3" '$3 == name { print "0x" $1 }'; }

# Usage: export_image <tools' prefix> <folder>: <folder>/fw.elf's S-records
# (release.s) and its loaded bytes from the lowest address (flash.bin).
export_image() {
  (cd "$2" && "$1-objcopy" -O srec --srec-len=16 fw.elf release.s)
  "$1-objcopy" -O binary "$2/fw.elf" "$2/flash.bin"
}

# Usage: boot_qemu <tools' prefix> <qemu-system-...> <machine> <image>: boots
# the S-record image as the raw binary QEMU loads, its console on stdout.
boot_qemu() {
  "$1-objcopy" -I srec -O binary "$4" "$work/boot.bin"
  timeout -k 5 "$boot_seconds" "qemu-system-$2" -M "$3" -nographic -monitor none -serial stdio \
    -semihosting -kernel "$work/boot.bin" </dev/null
}

# --- Cortex-M on QEMU's lm3s6965evb, flash from 0x0.
build_arm() { # <folder> [compiler options and sources...]
  folder=$1
  shift
  arm-none-eabi-gcc -mcpu=cortex-m3 -mthumb -O2 -Wall -Wextra -Werror -nostdlib \
    -T "$sources/cortex-m.ld" "$@" "$sources/params.c" "$sources/boot_line.c" "$sources/cortex-m.c" \
    -o "$folder/fw.elf"
  export_image arm-none-eabi "$folder"
}
boot_arm() { boot_qemu arm-none-eabi arm lm3s6965evb "$1"; }
arm=$work/cortex-m
mkdir "$arm"
build_arm "$arm"

# The addresses as the linker placed the block, its members at their offsets;
# the bytes as the image holds them.
block=$(address arm-none-eabi "$arm/fw.elf" params)
serial=$(printf 0x%X $((block + 0)))
timer=$(printf 0x%X $((block + 4)))
serial_bytes=$(bytes "$arm/flash.bin" "$serial" 4)
timer_bytes=$(bytes "$arm/flash.bin" "$timer" 2)
echo "nm: serial at $serial holding $serial_bytes, timer at $timer holding $timer_bytes"
describe "$arm/release.json" address "$serial" "$serial_bytes" "$timer" "$timer_bytes"

station "$arm"
tests/objcopy_check.sh "$arm/release.s" "$serial" "$timer" "$station/Tarvex_ZUT_KIMU"
boots "$arm" boot_arm

describe "$arm/release.json" address "$timer" "$serial_bytes" "$serial" "$timer_bytes"
refused "$arm/release.json" "swapped addresses" 'serial_\(address\|placeholder\)'
describe "$arm/release.json" address "$(printf 0x%X $((serial + 2)))" "$serial_bytes" "$timer" "$timer_bytes"
refused "$arm/release.json" "serial address off by two" serial_placeholder
describe "$arm/release.json" address "$serial" 00000000 "$timer" "$timer_bytes"
refused "$arm/release.json" "unexpected placeholder" serial_placeholder
describe "$arm/release.json" address "$serial" "$serial_bytes" "$timer" "$timer_bytes"
build_arm "$arm" -DREBUILT
refused "$arm/release.json" "rebuilt image" image_sha256

# --- The same Cortex-M checking its own image. Linked, its S-records hold no
# CRC: srec_cat fills any gap below the CRC word with FF, as the description's
# fill says, and inserts there the CRC of everything below it, low byte first.
crc=$work/cortex-m-crc
mkdir "$crc"
build_arm "$crc" -DIMAGE_CRC "$sources/image_crc.c"
crc_word=$(address arm-none-eabi "$crc/fw.elf" image_crc)
mv "$crc/release.s" "$crc/linked.s"
srec_cat "$crc/linked.s" -fill 0xFF 0x0 "$crc_word" -crc32-l-e "$crc_word" -o "$crc/release.s"
block=$(address arm-none-eabi "$crc/fw.elf" params)
serial_bytes=$(bytes "$crc/flash.bin" "$block" 4)
timer_bytes=$(bytes "$crc/flash.bin" $((block + 4)) 2)
image_check() { # <algorithm> <byte order>
  echo "{\"algorithm\": \"$1\", \"from\": \"0x0\", \"to\": \"image_crc\", \"at\": \"image_crc\", \"byte_order\": \"$2\", \"fill\": \"FF\"}"
}
describe "$crc/release.json" symbol params "$serial_bytes" params+4 "$timer_bytes"
refused "$crc/release.json" "CRC not described" 'image_check[^:]*'
describe "$crc/release.json" symbol params "$serial_bytes" params+4 "$timer_bytes" "$(image_check CRC-32/MPEG-2 little)"
refused "$crc/release.json" "wrong CRC algorithm" 'image_check[^:]*'
describe "$crc/release.json" symbol params "$serial_bytes" params+4 "$timer_bytes" "$(image_check CRC-32/ISO-HDLC big)"
refused "$crc/release.json" "wrong CRC byte order" 'image_check[^:]*'
describe "$crc/release.json" symbol params "$serial_bytes" params+4 "$timer_bytes" "$(image_check CRC-32/ISO-HDLC little)"
station "$crc"
tests/objcopy_check.sh --image-check CRC-32/ISO-HDLC 0x0 "$crc_word" "$crc_word" little FF \
  "$crc/release.s" "$block" $((block + 4)) "$station/Tarvex_ZUT_KIMU"
boots "$crc" boot_arm " CRC=OK"
# A personalised image with the approved image's CRC word put back, as a tool
# that did not refresh it would write: the device must find it bad and print
# no values.
"$station/Tarvex_ZUT_KIMU" "$crc/release.s" 1001 300 >"$work/report" ||
  { echo "1001 300: the tool failed:"; cat "$work/report"; echo; exit 1; }
srec_cat "$station/Firmware_Gerado.s" -exclude "$crc_word" $((crc_word + 4)) \
  "$crc/release.s" -crop "$crc_word" $((crc_word + 4)) -o "$crc/stale.s"
boot_arm "$crc/stale.s" >"$work/console" 2>&1 || true
line=$(printed "$work/console")
[ "$line" = CRC=BAD ] || { echo "CRC not refreshed: expected 'CRC=BAD', the device printed '$line':"; cat "$work/console"; exit 1; }
echo "1001 300, CRC not refreshed: $line"

# --- ColdFire MCF5208 on QEMU's mcf5208evb: big-endian, the image in SDRAM
# from 0x40000000.
cf=$work/coldfire
mkdir "$cf"
m68k-linux-gnu-gcc -mcpu=5208 -O2 -Wall -Wextra -Werror -ffreestanding -nostdlib -Wl,--build-id=none \
  -Wl,--no-warn-rwx-segments -T "$sources/coldfire.ld" "$sources/params.c" "$sources/boot_line.c" \
  "$sources/coldfire.c" -o "$cf/fw.elf"
export_image m68k-linux-gnu "$cf"
boot_coldfire() { boot_qemu m68k-linux-gnu m68k mcf5208evb "$1"; }
block=$(address m68k-linux-gnu "$cf/fw.elf" params)
describe "$cf/release.json" symbol params "$(bytes "$cf/flash.bin" $((block - 0x40000000)) 4)" \
  params+4 "$(bytes "$cf/flash.bin" $((block - 0x40000000 + 4)) 2)"
station "$cf"
boots "$cf" boot_coldfire

# --- ATmega328P on simavr. Its parameter block is RAM (0x800100 on), which the
# start-up code fills from the block's flash copy: the image holds that copy.
# params.c comes first, so that the block opens .data.
avr=$work/atmega328p
mkdir "$avr"
avr-gcc -mmcu=atmega328p -Os -Wall -Wextra -Werror "$sources/params.c" "$sources/boot_line.c" \
  "$sources/atmega328p.c" -o "$avr/fw.elf"
(cd "$avr" && avr-objcopy -O srec --srec-len=16 -j .text -j .data fw.elf release.s)
boot_avr() { # <image>
  avr-objcopy -I srec -O ihex "$1" "$work/boot.hex"
  timeout -k 5 "$boot_seconds" simavr -m atmega328p -f 16000000 "$work/boot.hex" </dev/null
}
# The bytes the block holds, read from .data at the block's RAM address. Its
# load address, the flash copy's, is for configure to derive from the ELF.
ram=$(address avr "$avr/fw.elf" params)
data_vma=0x$(avr-objdump -h "$avr/fw.elf" | awk '$2 == ".data" { print $4 }')
avr-objcopy -O binary -j .data "$avr/fw.elf" "$avr/data.bin"
serial_bytes=$(bytes "$avr/data.bin" $((ram - data_vma)) 4)
timer_bytes=$(bytes "$avr/data.bin" $((ram - data_vma + 4)) 2)
describe "$avr/release.json" symbol params "$serial_bytes" params+4 "$timer_bytes"
station "$avr"
# nm's address is the RAM one, which the image does not hold.
describe "$avr/ram.json" address "$ram" "$serial_bytes" "$(printf 0x%X $((ram + 4)))" "$timer_bytes"
refused "$avr/ram.json" "the RAM address" serial_address
boots "$avr" boot_avr
echo "cross release: the four devices printed the serials and timers given (the self-checking one its CRC good, and bad when not refreshed), and the eight mistakes were refused at configure"
