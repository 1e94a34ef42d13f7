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
# Windows-1252 bytes: "não acessível", "não carregado".
printf 'ERRO<br>Arquivo de firmware n\343o acess\355vel.<br>' >expected-start
printf 'bcrypt.dll (SHA-256) n\343o carregado de ' >expected-error
failed=0
[ "$status" -eq 1 ] || { echo "exit code $status, not 1"; failed=1; }
head -c "$(wc -c <expected-start)" out | cmp -s - expected-start ||
  { echo "the report does not start as expected:"; cat out; echo; failed=1; }
head -c "$(wc -c <expected-error)" err | cmp -s - expected-error ||
  { echo "standard error does not name bcrypt:"; cat err; failed=1; }
grep -q 'bcrypt\.dll: .* (erro [0-9]*)' err ||
  { echo "standard error gives no reason:"; cat err; failed=1; }
[ "$failed" -eq 0 ] && printf "refused bcrypt named on standard error: %s\n" "$(cat err)"
exit "$failed"
