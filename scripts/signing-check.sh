#!/bin/sh
# Signs the Windows package with a throw-away certificate made here, then checks
# that osslsigncode verifies the packaged executable against it, that the
# package's SHA256SUMS holds the signed executable's sum, that the password is
# nowhere in the build folder, and that the signed executable with its
# signature removed is byte for byte the unsigned Release build beside it.
set -eu
cd "$(dirname "$0")/.."
. scripts/packages.sh
require_packages git cmake make python3 g++-mingw-w64-x86-64 binutils-mingw-w64-x86-64 \
  osslsigncode openssl unzip coreutils grep

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
build=build/signing

echo "== Signing: a throw-away certificate"
TARVEX_SIGN_PASSWORD=$(openssl rand -hex 16)
export TARVEX_SIGN_PASSWORD
openssl req -x509 -newkey rsa:2048 -noenc -days 2 -subj "/CN=Tarvex throw-away signing check" \
  -addext extendedKeyUsage=codeSigning -keyout "$work/key.pem" -out "$work/certificate.pem" \
  2>/dev/null
openssl pkcs12 -export -inkey "$work/key.pem" -in "$work/certificate.pem" \
  -passout env:TARVEX_SIGN_PASSWORD -out "$work/signing.p12"

echo "== Signing: a signed package in $build"
rm -rf "$build"
cmake --preset windows -B "$build" -DTARVEX_SIGN_PKCS12="$work/signing.p12" >/dev/null
cmake --build "$build" --target package -j2 >/dev/null
unzip -q "$build"/Tarvex_ZUT_KIMU-*.zip -d "$work/unpacked"
signed="$work/unpacked/Tarvex_ZUT_KIMU.exe"
unsigned="$build/Tarvex_ZUT_KIMU.exe"

echo "== Signing: checks"
osslsigncode verify -CAfile "$work/certificate.pem" -in "$signed" >"$work/verify.log" 2>&1 ||
  { cat "$work/verify.log"; echo "the signature does not verify"; exit 1; }
grep -q "Signature verification: ok" "$work/verify.log" ||
  { cat "$work/verify.log"; echo "osslsigncode did not report a verified signature"; exit 1; }
(cd "$work/unpacked" && sha256sum --strict -c SHA256SUMS)
if grep -rqF "$TARVEX_SIGN_PASSWORD" "$build"; then
  echo "the password was written into $build"
  exit 1
fi
# osslsigncode writes the PE header's checksum afresh when it signs (0005eccf
# became 0005bb62 here) and again when it removes the signature, which gives the
# linker's value back: the whole file is compared, the checksum included.
osslsigncode remove-signature -in "$signed" -out "$work/signature-removed.exe" >/dev/null
cmp "$work/signature-removed.exe" "$unsigned"
echo "signed, verified, and without its signature identical to the unsigned build: $(sha256sum "$unsigned")"
