#!/bin/sh
# Runs a Windows program of a build under Wine: the one place the Wine settings
# live. Each build tree has a prefix of its own; CMake runs the cross-built tests
# through this script.
# Usage: scripts/wine.sh <build dir> <program> [arguments...]
#        scripts/wine.sh <build dir> --start   prepare the prefix, keep one wineserver up
#        scripts/wine.sh <build dir> --stop
set -eu
build=$(cd "$1" && pwd)
WINEPREFIX="$build/wineprefix"
WINEDEBUG=-all
WINEDLLOVERRIDES='mscoree,mshtml='
# Wine writes Windows file names to the disk in the Unix locale's encoding; a
# UTF-8 one lets the tests' names outside the ANSI code page (Ω, 中) exist.
LC_ALL=C.UTF-8
export WINEPREFIX WINEDEBUG WINEDLLOVERRIDES LC_ALL
shift
case "$1" in
--start)
  mkdir -p "$WINEPREFIX"
  /usr/lib/wine/wineserver -k 2>/dev/null || true
  /usr/lib/wine/wineserver -p
  /usr/lib/wine/wine64 wineboot --init >/dev/null 2>&1
  exit 0
  ;;
--stop)
  /usr/lib/wine/wineserver -k 2>/dev/null || true
  exit 0
  ;;
esac

# Now and then Wine fails to start a program at all: it exits non-zero within
# milliseconds, before the program has written a byte. Every program run here
# writes something once started (a test binary its header, the tool its
# report), so such a run is Wine's failure and is run again, at most twice,
# and each retry is noted in the build tree's wine-retries.log.
out=$(mktemp)
err=$(mktemp)
trap 'rm -f "$out" "$err"' EXIT
attempt=1
while :; do
  status=0
  /usr/lib/wine/wine64 "$@" >"$out" 2>"$err" || status=$?
  if [ "$status" -eq 0 ] || [ -s "$out" ] || [ -s "$err" ] || [ "$attempt" -eq 3 ]; then
    break
  fi
  echo "$(date -u +%FT%TZ) wine exited with $status before $* wrote anything; attempt $((attempt + 1))" \
    >>"$build/wine-retries.log"
  attempt=$((attempt + 1))
done
cat "$out"
cat "$err" >&2
exit "$status"
