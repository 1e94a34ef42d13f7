#!/bin/sh
# Builds station packages and checks each: its name, what it holds, its
# SHA256SUMS, the packaged image against the release the build serves, the
# station notes naming that release, and a run of the packaged executable on the
# packaged image from a folder of its own (the Windows one under Wine).
# Packages that serve one release must personalise it alike.
# Usage: scripts/package-check.sh [build folder...]
#   With folders: the package of each, configured already, whatever release it serves.
#   Without: the windows and linux presets.
set -eu
cd "$(dirname "$0")/.."
. scripts/packages.sh
require_packages git cmake make g++ python3 g++-mingw-w64-x86-64 \
  binutils-mingw-w64-x86-64 wine64 unzip tar gzip coreutils grep sed

work=$(mktemp -d)
wine_build=
trap 'if [ -n "$wine_build" ]; then scripts/wine.sh "$wine_build" --stop; fi; rm -rf "$work"' EXIT

# Usage: cache_value <file> <variable>: the value a set(<variable> "...") line gives.
cache_value() {
  sed -n "s/^set($2 \"\{0,1\}\([^\"]*\)\"\{0,1\})\$/\1/p" "$1"
}

# Usage: json_value <description> <field>: a string field of a release
# description as firmware/release.json writes them, one to a line.
json_value() {
  sed -n "s/^ *\"$2\": *\"\([^\"]*\)\",\{0,1\}\$/\1/p" "$1"
}
reference_image=$(basename "$(json_value firmware/release.json image)")
reference_version=$(json_value firmware/release.json firmware_version)
reference_sha256=$(json_value firmware/release.json image_sha256)

# Usage: check_package <build folder>
# Builds and checks the folder's package, and keeps the run's Firmware_Gerado.s
# by its release's SHA-256 to compare the next package serving that release with.
check_package() {
  build=$1
  [ -f "$build/CPackConfig.cmake" ] || { echo "$build: not a configured build folder"; return 1; }
  generator=$(cache_value "$build/CPackConfig.cmake" CPACK_GENERATOR)
  name=$(cache_value "$build/CPackConfig.cmake" CPACK_PACKAGE_FILE_NAME)
  release=$(cache_value "$build/generated/release.cmake" TARVEX_RELEASE_IMAGE)
  sha256=$(cache_value "$build/generated/release.cmake" TARVEX_RELEASE_SHA256)
  version=$(cache_value "$build/generated/release.cmake" TARVEX_FIRMWARE_VERSION)
  record_line=$(cache_value "$build/generated/release.cmake" TARVEX_PARAMETER_RECORD_LINE)
  serial_characters=$(cache_value "$build/generated/release.cmake" TARVEX_SERIAL_CHARACTERS)
  timer_characters=$(cache_value "$build/generated/release.cmake" TARVEX_TIMER_CHARACTERS)
  sample=$(cache_value "$build/generated/release.cmake" TARVEX_RELEASE_SAMPLE)
  # The image check a run refreshes, if any: check_ALGORITHM and the rest.
  for field in ALGORITHM FROM TO LINE CHARACTERS FILL BYTE_ORDER SAMPLE; do
    eval "check_$field=\$(cache_value \"\$build/generated/release.cmake\" \
      TARVEX_IMAGE_CHECK_$field)"
  done
  image=$(basename "$release")
  echo "== Packages: $build, serving $release"
  rm -f "$build/$name.zip" "$build/$name.tar.gz"
  cmake --build "$build" --target package -j2 >/dev/null

  rm -rf "$work/unpacked"
  mkdir "$work/unpacked"
  case $generator in
  ZIP)
    package=$build/$name.zip executable=Tarvex_ZUT_KIMU.exe platform=windows-x86_64
    unzip -l "$package"
    unzip -Z1 "$package" >"$work/listing"
    unzip -q "$package" -d "$work/unpacked"
    ;;
  TGZ)
    package=$build/$name.tar.gz executable=Tarvex_ZUT_KIMU platform=linux-x86_64
    tar tvzf "$package"
    tar tzf "$package" >"$work/listing"
    tar xzf "$package" -C "$work/unpacked"
    ;;
  *) echo "$build: no check for packages made by $generator"; return 1 ;;
  esac

  sort "$work/listing" >"$work/names"
  printf '%s\n' SHA256SUMS "$executable" station-notes.md "$image" | sort >"$work/expected-names"
  diff -u "$work/expected-names" "$work/names" ||
    { echo "the package holds other names than expected"; return 1; }

  # The three files listed, each once, and every sum right.
  cut -c67- "$work/unpacked/SHA256SUMS" | sort >"$work/summed-names"
  printf '%s\n' "$executable" station-notes.md "$image" | sort | diff -u - "$work/summed-names" ||
    { echo "SHA256SUMS does not list exactly the executable, the notes and the image"; return 1; }
  (cd "$work/unpacked" && sha256sum --strict -c SHA256SUMS)
  cmp "$release" "$work/unpacked/$image" ||
    { echo "the packaged image is not the release the build serves"; return 1; }
  [ "$(sha256sum <"$work/unpacked/$image" | cut -c1-64)" = "$sha256" ] ||
    { echo "the packaged image's SHA-256 is not the release's $sha256"; return 1; }

  # The notes name the release served and where its six bytes lie, and where a
  # run refreshes an image check, its value's line and characters, its
  # algorithm and range and that it changes with each device; nothing of a
  # check otherwise, and nothing of the reference release when they serve another.
  notes=$work/unpacked/station-notes.md
  set -- "\`$image\`" "\`$sha256\`" "Firmware KIMU Versão: $version<br>" \
    "line $record_line " "characters $serial_characters " "characters $timer_characters " \
    "For example: $sample."
  if [ -n "$check_ALGORITHM" ]; then
    set -- "$@" "differs only in the parameter record and the image check's value," \
      "- in line $check_LINE, characters $check_CHARACTERS, the value of the firmware's check" \
      "which changes with each device: $check_ALGORITHM over load addresses" \
      "$(printf '0x%X-0x%X' "$check_FROM" $((check_TO - 1))) ($check_FILL where" \
      "stored $check_BYTE_ORDER-endian; serial 1234 and timer 400 give $check_SAMPLE."
  elif grep -n "image check\|check over its image" "$notes"; then
    echo "the station notes name an image check, which a run of this release leaves alone"
    return 1
  fi
  for fact in "$@"; do
    grep -qF -- "$fact" "$notes" || { echo "the station notes do not name $fact"; return 1; }
  done
  if [ "$sha256" != "$reference_sha256" ]; then
    # shellcheck disable=SC2016 # the $ is one the pattern escapes
    reference_version_pattern=$(printf '%s' "$reference_version" | sed 's/[].[\*^$()+?{}|]/\\&/g')
    for fact in "$reference_image" "$(printf '%.8s' "$reference_sha256")"; do
      ! grep -nF -- "$fact" "$notes" || { echo "the station notes name the reference release's $fact"; return 1; }
    done
    ! grep -nE -- "(release|KIMU|Versão:) $reference_version_pattern([^0-9A-Za-z.-]|\$)" "$notes" ||
      { echo "the station notes name the reference release's version $reference_version"; return 1; }
  fi

  if [ "$generator" = ZIP ]; then
    # Only known DLLs, which Windows loads from System32 whatever lies beside it.
    tests/imports_check.sh x86_64-w64-mingw32-objdump "$work/unpacked/$executable" || return 1
    # Explorer's Details name the release served.
    file_version=$(cache_value "$build/CPackConfig.cmake" CPACK_PACKAGE_VERSION)
    while [ "$(printf '%s' "$file_version" | tr -cd . | wc -c)" -lt 3 ]; do
      file_version=$file_version.0
    done
    tests/resource_check.sh "$work/unpacked/$executable" "$file_version" "$version" \
      "$(printf '%.16s' "$sha256")" || return 1
    wine_build=$build
    scripts/wine.sh "$build" --start
    set -- scripts/wine.sh "$build" "$work/unpacked/$executable" "Z:$work/unpacked/$image"
  else
    set -- "$work/unpacked/$executable" "$work/unpacked/$image"
  fi

  status=0
  timeout 120 "$@" 1234 400 >"$work/console.txt" 2>"$work/stderr.txt" || status=$?
  if [ -n "$wine_build" ]; then
    scripts/wine.sh "$wine_build" --stop
    wine_build=
  fi
  report=$(iconv -f WINDOWS-1252 -t UTF-8 "$work/console.txt")
  echo "exit code $status, report: $report"
  [ "$status" -eq 0 ] || { echo "exit code $status, expected 0"; cat "$work/stderr.txt"; return 1; }
  case "$report" in
    "OK<br>"*) ;;
    *) echo "the report does not start with OK<br>"; return 1 ;;
  esac
  [ -f "$work/unpacked/Firmware_Gerado.s" ] ||
    { echo "no Firmware_Gerado.s beside the packaged executable"; return 1; }
  if [ -f "$work/output-$sha256.s" ]; then
    cmp "$work/output-$sha256.s" "$work/unpacked/Firmware_Gerado.s" ||
      { echo "packages serving $release personalise it differently"; return 1; }
  else
    cp "$work/unpacked/Firmware_Gerado.s" "$work/output-$sha256.s"
  fi

  # The package's name gives the versions that the tool reports and the
  # release's SHA-256.
  versions=$(printf '%s\n' "$report" |
    sed -n 's/.*<br>Tarvex_ZUT_KIMU Versão: \(.*\)   Firmware KIMU Versão: \(.*\)<br>$/\1-fw\2/p')
  sha8=$(printf '%.8s' "$sha256")
  [ "$(basename "$package")" = "Tarvex_ZUT_KIMU-$versions-$sha8-$platform.${package#"$build/$name."}" ] ||
    { echo "the package's name does not give the reported versions ($versions) and $sha8"; return 1; }
}

if [ $# -eq 0 ]; then
  cmake --preset windows >/dev/null
  cmake --preset linux >/dev/null
  set -- build/windows build/release
fi
for build in "$@"; do
  check_package "$build"
done
echo "packages: each holds the expected files, its notes name its release, and those" \
  "serving one release personalise it alike"
