#!/bin/sh
# Serves a firmware release from its JSON description: configures the test,
# Linux and Windows builds for it, runs the tests with it, makes the Linux and
# Windows station packages, checks them (scripts/package-check.sh) and prints
# where they are with their SHA-256. Exit 0 only when all of that passed.
# Usage: scripts/serve-release.sh <description.json>
#   Build folders: build/serve-<name>/{dev,linux,windows}, <name> the
#   description's file name without .json (its folder's name for release.json).
set -eu
[ $# -eq 1 ] || { echo "usage: scripts/serve-release.sh <description.json>" >&2; exit 2; }
[ -f "$1" ] || { echo "$1: no such description" >&2; exit 2; }
description=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
name=$(basename "$description" .json)
[ "$name" = release ] && name=$(basename "$(dirname "$description")")
cd "$(dirname "$0")/.."
scripts/install-dependencies.sh
root=build/serve-$name

# An earlier run's packages go first, CPack's working copies of them too, so
# that a description refused now leaves none that could pass for this run's.
rm -rf "$root"/linux/*.tar.gz "$root"/windows/*.zip "$root"/linux/_CPack_Packages \
  "$root"/windows/_CPack_Packages

echo "== $description: configure (the release's record and six bytes below)"
cmake --preset dev -B "$root/dev" -DTARVEX_RELEASE="$description"
for preset in linux windows; do
  cmake --preset "$preset" -B "$root/$preset" -DTARVEX_RELEASE="$description" >/dev/null
done

echo "== Linux: the tool and every test, built for this release"
cmake --build "$root/dev" -j2
ctest --test-dir "$root/dev" -j2 --output-on-failure

echo "== Station packages: built, checked and run"
scripts/package-check.sh "$root/windows" "$root/linux"

echo "== Packages serving $description:"
(cd "$root" && sha256sum windows/*.zip linux/*.tar.gz) | while read -r sum package; do
  echo "$root/$package"
  echo "  SHA-256 $sum"
done
