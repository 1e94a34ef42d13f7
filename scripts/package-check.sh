#!/bin/sh
# Builds the station packages (the Windows ZIP and the Linux .tar.gz), checks
# what they hold and their SHA256SUMS, and runs each packaged executable on the
# shipped release from a folder of its own: the Windows one under Wine.
set -eu
cd "$(dirname "$0")/.."
. scripts/packages.sh
require_packages git cmake make g++ libssl-dev python3 g++-mingw-w64-x86-64 \
  binutils-mingw-w64-x86-64 wine64 unzip tar gzip coreutils grep sed

echo "== Packages: build"
# A package of an earlier version would otherwise still match below.
rm -f build/windows/Tarvex_ZUT_KIMU-*.zip build/release/Tarvex_ZUT_KIMU-*.tar.gz
cmake --preset windows >/dev/null
cmake --build --preset windows --target package -j2 >/dev/null
cmake --preset linux >/dev/null
cmake --build --preset linux --target package >/dev/null
# The release the build serves, as its description named it.
release=$(sed -n 's/^set(TARVEX_RELEASE_IMAGE "\(.*\)")$/\1/p' build/release/generated/release.cmake)

work=$(mktemp -d)
trap 'scripts/wine.sh build/windows --stop; rm -rf "$work"' EXIT

# Usage: check_package <package> <listing> <executable name> <platform> <extension> <run command...>
# The listing holds the names inside, one a line. The run command's last word is
# the executable's path; the release's path follows it.
check_package() {
  package=$1 listing=$2 executable=$3 platform=$4 extension=$5
  shift 5
  echo "-- $package"
  sort "$listing" >"$work/names"
  printf '%s\n' SHA256SUMS "$executable" station-notes.md | sort >"$work/expected-names"
  diff -u "$work/expected-names" "$work/names" ||
    { echo "the package holds other names than expected"; return 1; }

  # Both files listed, each once, and both sums right.
  cut -c67- "$work/unpacked/SHA256SUMS" | sort >"$work/summed-names"
  printf '%s\n' "$executable" station-notes.md | sort | diff -u - "$work/summed-names" ||
    { echo "SHA256SUMS does not list exactly the executable and the notes"; return 1; }
  (cd "$work/unpacked" && sha256sum --strict -c SHA256SUMS)

  status=0
  timeout 120 "$@" "$release_path" 1234 400 >"$work/console.txt" 2>"$work/stderr.txt" || status=$?
  report=$(iconv -f WINDOWS-1252 -t UTF-8 "$work/console.txt")
  echo "exit code $status, report: $report"
  [ "$status" -eq 0 ] || { echo "exit code $status, expected 0"; cat "$work/stderr.txt"; return 1; }
  case "$report" in
    "OK<br>"*) ;;
    *) echo "the report does not start with OK<br>"; return 1 ;;
  esac
  [ -f "$work/unpacked/Firmware_Gerado.s" ] ||
    { echo "no Firmware_Gerado.s beside the packaged executable"; return 1; }

  # The package's name gives the versions that the tool reports.
  versions=$(printf '%s\n' "$report" |
    sed -n 's/.*<br>Tarvex_ZUT_KIMU Versão: \(.*\)   Firmware KIMU Versão: \(.*\)<br>$/\1-fw\2/p')
  [ "$(basename "$package")" = "Tarvex_ZUT_KIMU-$versions-$platform.$extension" ] ||
    { echo "the package's name does not give the reported versions ($versions)"; return 1; }
}

echo "== Packages: Windows"
zip=$(ls build/windows/Tarvex_ZUT_KIMU-*-windows-x86_64.zip)
unzip -l "$zip"
mkdir "$work/unpacked"
unzip -Z1 "$zip" >"$work/listing"
unzip -q "$zip" -d "$work/unpacked"
# Only DLLs that come with Windows.
x86_64-w64-mingw32-objdump -p "$work/unpacked/Tarvex_ZUT_KIMU.exe" | sed -n 's/^\tDLL Name: //p' |
  tr '[:upper:]' '[:lower:]' >"$work/dlls"
cat "$work/dlls"
grep -qx kernel32.dll "$work/dlls" || { echo "objdump listed no kernel32.dll"; exit 1; }
if grep -vx -e kernel32.dll -e msvcrt.dll -e bcrypt.dll -e shell32.dll "$work/dlls"; then
  echo "the executable needs a DLL beyond those listed as coming with Windows"
  exit 1
fi
scripts/wine.sh build/windows --start
release_path="Z:$release"
check_package "$zip" "$work/listing" Tarvex_ZUT_KIMU.exe windows-x86_64 zip \
  scripts/wine.sh build/windows "$work/unpacked/Tarvex_ZUT_KIMU.exe"
mv "$work/unpacked/Firmware_Gerado.s" "$work/windows-output.s"
rm -rf "$work/unpacked"

echo "== Packages: Linux"
tgz=$(ls build/release/Tarvex_ZUT_KIMU-*-linux-x86_64.tar.gz)
tar tvzf "$tgz"
mkdir "$work/unpacked"
tar tzf "$tgz" >"$work/listing"
tar xzf "$tgz" -C "$work/unpacked"
release_path=$release
check_package "$tgz" "$work/listing" Tarvex_ZUT_KIMU linux-x86_64 tar.gz \
  "$work/unpacked/Tarvex_ZUT_KIMU"

cmp "$work/windows-output.s" "$work/unpacked/Firmware_Gerado.s" ||
  { echo "the Windows and the Linux package personalise the release differently"; exit 1; }
echo "packages: both hold the expected files and personalise the release alike"
