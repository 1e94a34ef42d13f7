#!/bin/sh
# Runs a Windows program of a build under Wine: the one place the Wine settings
# live. Each build tree has a prefix of its own; CMake runs the cross-built tests
# through this script.
# Usage: scripts/wine.sh <build dir> <program> [arguments...]
#        scripts/wine.sh <build dir> --start   prepare the prefix, keep one wineserver up
#        scripts/wine.sh <build dir> --stop
set -eu
WINEPREFIX="$(cd "$1" && pwd)/wineprefix"
WINEDEBUG=-all
WINEDLLOVERRIDES=mscoree,mshtml=
export WINEPREFIX WINEDEBUG WINEDLLOVERRIDES
shift
case "$1" in
--start)
  mkdir -p "$WINEPREFIX"
  /usr/lib/wine/wineserver -k 2>/dev/null || true
  /usr/lib/wine/wineserver -p
  /usr/lib/wine/wine64 wineboot --init >/dev/null 2>&1
  ;;
--stop) /usr/lib/wine/wineserver -k 2>/dev/null || true ;;
*) exec /usr/lib/wine/wine64 "$@" ;;
esac
