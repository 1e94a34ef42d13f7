#!/bin/sh
# The one script that installs: the Debian packages the builds and the tests
# use, and the locales the end-to-end tests read dates in. scripts/test.sh runs
# it first; run it once before the everyday loop of README.md.
# Usage: scripts/install-dependencies.sh [station]
#   station: only what the Linux station build needs (scripts/run-reference.sh)
set -eu
cd "$(dirname "$0")/.."
. scripts/packages.sh

# gcc-m68k-linux-gnu conflicts with gcc-multilib, which nothing here installs.
station_packages="cmake g++ make python3 python3-pyelftools python3-crcmod"
if [ "${1:-}" = station ]; then
  packages=$station_packages
else
  packages="$station_packages googletest libgtest-dev binutils util-linux mount e2fsprogs \
    clang libclang-rt-14-dev libfuzzer-14-dev g++-mingw-w64-x86-64 binutils-mingw-w64-x86-64 \
    wine64 libbenchmark-dev srecord clang-format clang-tidy locales strace valgrind git unzip \
    tar gzip coreutils diffutils grep sed osslsigncode openssl \
    gcc-arm-none-eabi binutils-arm-none-eabi gcc-m68k-linux-gnu binutils-m68k-linux-gnu \
    qemu-system-arm qemu-system-misc simavr gcc-avr avr-libc binutils-avr"
fi

# shellcheck disable=SC2086 # the list is split into its packages
missing=$(missing_packages $packages)
if [ -n "$missing" ]; then
  echo "Installing:$missing"
  export DEBIAN_FRONTEND=noninteractive
  sudo_prefix=""
  [ "$(id -u)" -ne 0 ] && sudo_prefix="sudo"
  # shellcheck disable=SC2086
  $sudo_prefix apt-get install -y --no-install-recommends $missing ||
    { $sudo_prefix apt-get update && $sudo_prefix apt-get install -y --no-install-recommends $missing; }
fi

[ "${1:-}" = station ] && exit 0
for language in pt_BR de_DE en_US ja_JP th_TH; do
  locale -a | grep -qix "$language.utf-\{0,1\}8" || localedef -i "$language" -f UTF-8 "$language.UTF-8"
done
# A code set other than UTF-8, and UTF-8 under a name that does not say so.
locale -a | grep -qix "ja_JP.eucjp" || localedef -i ja_JP -f EUC-JP ja_JP.EUC-JP
locale -a | grep -qix "ja_JP.japonais" || localedef -i ja_JP -f UTF-8 ja_JP.japonais
