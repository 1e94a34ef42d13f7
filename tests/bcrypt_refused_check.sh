#!/bin/sh
# A System32 bcrypt.dll that will not load is the system's fault, not the
# image's: the report can only say the image was not accessible, but standard
# error names bcrypt and the reason. Wine is told to refuse the DLL; Windows
# has no such switch.
# Usage: bcrypt_refused_check.sh <wine.sh> <build dir> <exe> <image>
set -eu
wine_sh=$1 build=$2 exe=$3 image=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$exe" "$image" "$work"
cd "$work"
status=0
TARVEX_WINE_DLL_OVERRIDES='mscoree,mshtml=;bcrypt=d' \
  sh "$wine_sh" "$build" "./$(basename "$exe")" "$(basename "$image")" 1234 400 \
  >out 2>err || status=$?
# Windows-1252 bytes: "não acessível".
printf 'ERRO<br>Arquivo de firmware n\343o acess\355vel.<br>' >expected-start
failed=0
[ "$status" -eq 1 ] || { echo "exit code $status, not 1"; failed=1; }
head -c "$(wc -c <expected-start)" out | cmp -s - expected-start ||
  { echo "the report does not start as expected:"; cat out; echo; failed=1; }
# One line, as for every failure of the system: the step's path, then what
# failed, bcrypt's own path in System32, and the system's reason.
[ "$(wc -l <err)" -eq 1 ] || { echo "standard error is not one line:"; cat err; failed=1; }
grep -qi 'SHA-256: LoadLibraryExW .*system32\\bcrypt\.dll: [^[:space:]]' err ||
  { echo "standard error does not name bcrypt's path and the reason:"; cat err; failed=1; }
[ "$failed" -eq 0 ] && printf "refused bcrypt named on standard error: %s\n" "$(cat err)"
exit "$failed"
