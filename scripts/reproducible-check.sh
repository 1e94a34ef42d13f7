#!/bin/sh
# Builds the commit checked out (HEAD) twice from scratch, in two folders whose
# paths differ in length, for Windows and for Linux in Release, and requires
# byte-identical executables and packages. Uncommitted changes are not built.
set -eu
cd "$(dirname "$0")/.."
. scripts/packages.sh
require_packages git cmake make g++ python3 g++-mingw-w64-x86-64 binutils-mingw-w64-x86-64 \
  tar coreutils diffutils

commit=$(git rev-parse HEAD)
# Without .git in the copies, cpack takes the commit's date from here.
SOURCE_DATE_EPOCH=$(git log -1 --format=%ct "$commit")
export SOURCE_DATE_EPOCH
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
first="$work/a"
second="$work/second-copy-of-the-tree-at-a-longer-path"

for tree in "$first" "$second"; do
  echo "== Build $commit in $tree"
  mkdir -p "$tree"
  git archive "$commit" | tar -x -C "$tree"
  (
    cd "$tree"
    cmake --preset windows >/dev/null
    cmake --build --preset windows --target package -j2 >/dev/null
    cmake --preset linux >/dev/null
    cmake --build --preset linux --target package >/dev/null
  )
done

status=0
for file in build/windows/Tarvex_ZUT_KIMU.exe build/release/Tarvex_ZUT_KIMU \
  "$(cd "$first" && ls build/windows/Tarvex_ZUT_KIMU-*.zip)" \
  "$(cd "$first" && ls build/release/Tarvex_ZUT_KIMU-*.tar.gz)"; do
  for tree in "$first" "$second"; do
    printf '%10s bytes  %s\n' "$(stat -c %s "$tree/$file")" "$(sha256sum "$tree/$file")"
  done
  if cmp "$first/$file" "$second/$file"; then
    echo "identical: $file"
  else
    echo "DIFFERENT: $file"
    status=1
  fi
done
exit $status
