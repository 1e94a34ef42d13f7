#!/bin/sh
# Reads the Windows executable's resources back with binutils' windres and
# checks the version resource and the embedded application manifest.
# Usage: resource_check.sh <exe> <file version a.b.c.d> <firmware version> <SHA-256 prefix>
set -eu
exe=$1 file_version=$2 firmware_version=$3 sha256_prefix=$4
resources=$(mktemp)
trap 'rm -f "$resources"' EXIT
x86_64-w64-mingw32-windres -J coff -i "$exe" -O rc -o "$resources"

failed=0
expect() {
  grep -qF -- "$1" "$resources" || { printf 'missing: %s\n' "$1"; failed=1; }
}
expect "FILEVERSION $(echo "$file_version" | sed 's/\./, /g')"
expect "VALUE \"FileVersion\", \"$file_version\""
expect "VALUE \"FirmwareVersion\", \"$firmware_version\""
expect "VALUE \"FirmwareSha256\", \"$sha256_prefix\""
expect "VALUE \"OriginalFilename\", \"Tarvex_ZUT_KIMU.exe\""
# "Personalização": windres writes the UTF-16 characters ç and ã as octal escapes,
# so a wrongly decoded .rc shows here.
expect "VALUE \"FileDescription\", L\"Personaliza\\347\\343o do firmware KIMU $firmware_version, SHA-256 $sha256_prefix\""
expect "VALUE \"Translation\", 0x416, 1252"

expect "1 24 /* RT_MANIFEST */"
expect "requestedExecutionLevel level=\"\"asInvoker\"\""
for windows in 35138b9a-5d96-4fbd-8e2d-a2440225f93a 4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38 \
  1f676c76-80e1-4239-95bb-83d0f6d0da78 8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a; do
  expect "supportedOS Id=\"\"{$windows}\"\""
done
expect "WindowsSettings\"\">true</longPathAware>"
if grep -qi activeCodePage "$resources"; then
  echo "the manifest sets an active code page"
  failed=1
fi

if [ "$failed" -ne 0 ]; then
  cat "$resources"
  exit 1
fi
echo "version $file_version, firmware $firmware_version, SHA-256 $sha256_prefix, manifest embedded"
