#!/bin/sh
# Installs every Debian package the builds and the tests use, and makes the
# locales the end-to-end tests read dates in. scripts/test.sh runs it first;
# run it once before the everyday loop of README.md.
set -eu
cd "$(dirname "$0")/.."
. scripts/packages.sh
install_packages cmake g++ make libssl-dev googletest binutils util-linux \
  clang libclang-rt-14-dev libfuzzer-14-dev g++-mingw-w64-x86-64 wine64 \
  libbenchmark-dev srecord python3 clang-format clang-tidy locales strace git unzip
for language in pt_BR de_DE en_US; do
  locale -a | grep -qix "$language.utf-\{0,1\}8" || localedef -i "$language" -f UTF-8 "$language.UTF-8"
done
# A code set other than UTF-8, and UTF-8 under a name that does not say so.
locale -a | grep -qix "ja_JP.utf-\{0,1\}8" || localedef -i ja_JP -f UTF-8 ja_JP.UTF-8
locale -a | grep -qix "ja_JP.eucjp" || localedef -i ja_JP -f EUC-JP ja_JP.EUC-JP
locale -a | grep -qix "ja_JP.japonais" || localedef -i ja_JP -f UTF-8 ja_JP.japonais
