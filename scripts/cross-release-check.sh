#!/bin/sh
# The path a firmware engineer takes, with two real cross-compiled releases,
# proven on the device: each firmware (tests/cross-release/) is built from
# source and exported by objcopy as S-records; its description is written; a
# Linux station build is configured with it; the built tool personalises the
# image for several serials and timers; each personalised image boots in an
# emulator and must print exactly the serial and the timer given (the line of
# boot_line.c).
# - Cortex-M (params.c) on QEMU's lm3s6965evb, described by addresses: nm's
#   for the parameter block, and its members' offsets; binutils reads one
#   output back, and the four mistakes engineers make must each stop
#   configure, naming their field.
# - ATmega328P (params-avr.c) on simavr, its parameters an initialised RAM
#   variable, described by its symbols in the ELF, from which configure derives
#   where the image holds the variable's flash copy; nm's RAM address given as
#   an address must stop configure.
set -eu
cd "$(dirname "$0")/.."
. scripts/packages.sh
require_packages gcc-arm-none-eabi binutils-arm-none-eabi binutils cmake g++ make python3 \
  qemu-system-arm simavr gcc-avr avr-libc binutils-avr
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
sources=$PWD/tests/cross-release
# A boot that does not end in this time has hung (killed 5 s after if it
# ignores the signal): the stage fails, CI goes on.
boot_seconds=30

# Usage: describe <description> address|symbol <serial's> <serial bytes> <timer's> <timer bytes>
# The image is release.s beside the description; symbols are fw.elf's.
describe() {
  elf=""
  [ "$2" = symbol ] && elf='
  "elf": "fw.elf",'
  cat >"$1" <<EOF
{
  "image": "release.s",$elf
  "image_sha256": "$(sha256sum <"$(dirname "$1")/release.s" | cut -c1-64)",
  "firmware_version": "$(basename "$(dirname "$1")")-test",
  "serial_$2": "$3",
  "serial_placeholder": "$4",
  "timer_$2": "$5",
  "timer_placeholder": "$6"
}
EOF
}

# Usage: station <folder>: configures and builds the Linux station build for
# <folder>/release.json in <folder>/build, showing what configure derived.
station() {
  cmake --preset linux -B "$1/build" -DTARVEX_RELEASE="$1/release.json" | awk '/^-- Release/ { shown = 1 } /^-- Configuring done/ { shown = 0 } shown'
  cmake --build "$1/build" --target Tarvex_ZUT_KIMU -j2 >/dev/null
}

# Usage: boots <folder> <boot command>: personalises <folder>/release.s with the
# station build for each pair and boots the output with the command (given the
# image); the device must print exactly the serial and the timer's value. The
# timer's hexadecimal spellings must reach the device as their value.
boots() {
  for pair in 1001:300 9999:500 1234:400 5678:0x1F3:499 2468:\$12D:301; do
    given_serial=${pair%%:*}
    given_timer=${pair#*:}
    given_timer=${given_timer%%:*}
    expected="SERIAL=$given_serial TIMER=${pair##*:}"
    "$1/build/Tarvex_ZUT_KIMU" "$1/release.s" "$given_serial" "$given_timer" >"$work/report" ||
      { echo "$given_serial $given_timer: the tool failed:"; cat "$work/report"; echo; return 1; }
    status=0
    "$2" "$1/build/Firmware_Gerado.s" >"$work/console" 2>&1 || status=$?
    printed=$(grep -a -o 'SERIAL=[^ ]* TIMER=[^ .]*' "$work/console" || true)
    if [ "$status" -ne 0 ] || [ "$printed" != "$expected" ]; then
      [ "$status" -eq 124 ] && status="124: no end within $boot_seconds s"
      echo "$given_serial $given_timer: expected '$expected', the device printed '$printed' (exit $status):"
      cat "$work/console"
      return 1
    fi
    echo "$given_serial $given_timer: $printed"
  done
}

# --- Cortex-M on QEMU's lm3s6965evb, flash from 0x0.
arm=$work/cortex-m
mkdir "$arm"
build_arm() { # [compiler options...]
  arm-none-eabi-gcc -mcpu=cortex-m3 -mthumb -O2 -Wall -Wextra -Werror -nostdlib \
    -T "$sources/link.ld" "$@" "$sources/params.c" "$sources/boot_line.c" -o "$arm/fw.elf"
  (cd "$arm" && arm-none-eabi-objcopy -O srec --srec-len=16 fw.elf release.s)
}
boot_arm() { # <image>
  arm-none-eabi-objcopy -I srec -O binary "$1" "$arm/boot.bin"
  timeout -k 5 "$boot_seconds" qemu-system-arm -M lm3s6965evb -nographic -monitor none -serial stdio \
    -semihosting -kernel "$arm/boot.bin" </dev/null
}
build_arm

# The addresses as the linker placed the block, its members at their offsets;
# the bytes as the image holds them.
block=$(arm-none-eabi-nm "$arm/fw.elf" | awk '$3 == "params" { print "0x" $1 }')
serial=$(printf 0x%X $((block + 0)))
timer=$(printf 0x%X $((block + 4)))
arm-none-eabi-objcopy -O binary "$arm/fw.elf" "$arm/flash.bin"
bytes() { od -An -tx1 -j $(($1)) -N"$2" "$arm/flash.bin" | tr -d ' \n'; }
echo "nm: serial at $serial holding $(bytes "$serial" 4), timer at $timer holding $(bytes "$timer" 2)"
describe "$arm/release.json" address "$serial" "$(bytes "$serial" 4)" "$timer" "$(bytes "$timer" 2)"

station "$arm"
tests/objcopy_check.sh "$arm/release.s" "$serial" "$timer" "$arm/build/Tarvex_ZUT_KIMU"
boots "$arm" boot_arm

# Usage: refused <description> <mistake> <field>: the description must stop
# configure with a message naming the field.
script=cmake/release_description.py
refused() {
  description=$1
  shift
  if python3 "$script" "$description" "$work/r.h" "$work/r.cmake" 2>"$work/error"; then
    echo "$1: configure accepted it"
    return 1
  fi
  grep -q ": $2: " "$work/error" || { echo "$1: the refusal does not name $2:"; cat "$work/error"; return 1; }
  echo "$1: $(sed 's/^release description [^:]*: //' "$work/error")"
}
describe "$arm/release.json" address "$timer" "$(bytes "$serial" 4)" "$serial" "$(bytes "$timer" 2)"
refused "$arm/release.json" "swapped addresses" 'serial_\(address\|placeholder\)'
describe "$arm/release.json" address "$(printf 0x%X $((serial + 2)))" "$(bytes "$serial" 4)" "$timer" "$(bytes "$timer" 2)"
refused "$arm/release.json" "serial address off by two" serial_placeholder
describe "$arm/release.json" address "$serial" 00000000 "$timer" "$(bytes "$timer" 2)"
refused "$arm/release.json" "unexpected placeholder" serial_placeholder
describe "$arm/release.json" address "$serial" "$(bytes "$serial" 4)" "$timer" "$(bytes "$timer" 2)"
build_arm -DREBUILT
refused "$arm/release.json" "rebuilt image" image_sha256

# --- ATmega328P on simavr. Its parameter block is RAM (0x800100 on), which the
# start-up code fills from the block's flash copy: the image holds that copy.
avr=$work/atmega328p
mkdir "$avr"
avr-gcc -mmcu=atmega328p -Os -Wall -Wextra -Werror "$sources/params-avr.c" "$sources/boot_line.c" -o "$avr/fw.elf"
(cd "$avr" && avr-objcopy -O srec --srec-len=16 -j .text -j .data fw.elf release.s)
boot_avr() { # <image>
  avr-objcopy -I srec -O ihex "$1" "$avr/boot.hex"
  timeout -k 5 "$boot_seconds" simavr -m atmega328p -f 16000000 "$avr/boot.hex" </dev/null
}
# The bytes the block holds, read from .data at the block's RAM address. Its
# load address, the flash copy's, is for configure to derive from the ELF.
ram=$(avr-nm "$avr/fw.elf" | awk '$3 == "params" { print "0x" $1 }')
data_vma=0x$(avr-objdump -h "$avr/fw.elf" | awk '$2 == ".data" { print $4 }')
avr-objcopy -O binary -j .data "$avr/fw.elf" "$avr/data.bin"
data_bytes() { od -An -tx1 -j $((ram - data_vma + $1)) -N"$2" "$avr/data.bin" | tr -d ' \n'; }
describe "$avr/release.json" symbol params "$(data_bytes 0 4)" params+4 "$(data_bytes 4 2)"
station "$avr"
# nm's address is the RAM one, which the image does not hold.
describe "$avr/ram.json" address "$ram" "$(data_bytes 0 4)" "$(printf 0x%X $((ram + 4)))" "$(data_bytes 4 2)"
refused "$avr/ram.json" "the RAM address" serial_address
boots "$avr" boot_avr
echo "cross release: both devices printed the serials and timers given, and the five mistakes were refused at configure"
