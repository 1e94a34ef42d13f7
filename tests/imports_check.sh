#!/bin/sh
# Checks that every DLL the Windows executable names is a known DLL, which
# Windows loads from System32 whatever lies beside the executable: those in its
# import table, and those among its strings (ANSI or UTF-16) that it could load
# by name at run time, as the MinGW runtime loads msvcrt.dll and advapi32.dll.
# Usage: imports_check.sh <objdump> <exe>   (strings is taken from beside objdump)
set -eu
objdump=$1 exe=$2
strings=${objdump%objdump}strings
# The KnownDLLs of Windows 10 and 11 that a MinGW-w64 program may import.
known=" advapi32.dll comdlg32.dll gdi32.dll imm32.dll kernel32.dll msvcrt.dll ole32.dll \
oleaut32.dll psapi.dll rpcrt4.dll setupapi.dll shell32.dll shlwapi.dll user32.dll ws2_32.dll "
imports=$("$objdump" -p "$exe" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr '[:upper:]' '[:lower:]')
[ -n "$imports" ] || { echo "no import table read from $exe"; exit 1; }
named=$({ "$strings" -a "$exe" && "$strings" -a -e l "$exe"; } |
  grep -o -i -E '[a-z0-9_.-]+\.dll' | tr '[:upper:]' '[:lower:]' | sort -u)
status=0
check() {
  case "$known" in
  *" $2 "*) echo "$1 known DLL: $2" ;;
  *)
    echo "$1 DLL that is not a known one, which a copy beside the executable could replace: $2"
    status=1
    ;;
  esac
}
for dll in $imports; do check imported "$dll"; done
for dll in $named; do check named "$dll"; done
exit $status
