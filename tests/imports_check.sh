#!/bin/sh
# Checks that the Windows executable's import table names only known DLLs,
# which Windows loads from System32 whatever lies beside the executable; any
# other DLL must be loaded explicitly from System32.
# Usage: imports_check.sh <objdump> <exe>
set -eu
objdump=$1 exe=$2
# The KnownDLLs of Windows 10 and 11 that a MinGW-w64 program may import.
known=" advapi32.dll comdlg32.dll gdi32.dll imm32.dll kernel32.dll msvcrt.dll ole32.dll \
oleaut32.dll psapi.dll rpcrt4.dll setupapi.dll shell32.dll shlwapi.dll user32.dll ws2_32.dll "
imports=$("$objdump" -p "$exe" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr '[:upper:]' '[:lower:]')
[ -n "$imports" ] || { echo "no import table read from $exe"; exit 1; }
status=0
for dll in $imports; do
  case "$known" in
  *" $dll "*) echo "known DLL: $dll" ;;
  *)
    echo "not a known DLL, so a copy beside the executable would be loaded: $dll"
    status=1
    ;;
  esac
done
exit $status
