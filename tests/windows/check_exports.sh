#!/bin/sh
# SPDX-License-Identifier: MIT
# Checks the export table of the DLL as objdump prints it: the undecorated
# names of library/exports.txt with their ordinals, nothing else, and
# imports of system DLLs only (the compiler's run-time is linked in).
#   check_exports.sh OBJDUMP DLL library/exports.txt
set -eu
objdump=$1
dll=$2
table=$3

dump=$("$objdump" -p "$dll")

# "[Ordinal/Name Pointer] Table" lists "[index] name"; the ordinal is the
# index plus the ordinal base.
base=$(printf '%s\n' "$dump" | sed -n 's/^Export Address Table -- Ordinal Base \([0-9]*\).*/\1/p')
actual=$(printf '%s\n' "$dump" |
  sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/p' |
  sed -n 's/^[[:space:]]*\[[[:space:]]*\([0-9]*\)\][[:space:]]*\(.*\)$/\1 \2/p' |
  while read -r index name; do echo "$((index + base)) $name"; done | sort -n)

expected=$(sed -e 's/#.*//' "$table" | awk 'NF { print $1, $2 }' | sort -n)
count=$(printf '%s\n' "$expected" | wc -l)

status=0
if [ "$actual" != "$expected" ]; then
  echo "FAIL: export table of $dll"
  echo "expected:"; echo "$expected"
  echo "actual:"; echo "$actual"
  status=1
fi

addresses=$(printf '%s\n' "$dump" | grep -c '^[[:space:]]*\[ *[0-9]*\] +base\[' || true)
if [ "$addresses" != "$count" ]; then
  echo "FAIL: $addresses entries in the export address table, expected $count"
  status=1
fi

imports=$(printf '%s\n' "$dump" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr 'a-z' 'A-Z' | sort)
for import in $imports; do
  case "$import" in
    KERNEL32.DLL|USER32.DLL|MSVCRT.DLL|ADVAPI32.DLL) ;;
    *) echo "FAIL: imports $import, which is not a system DLL"; status=1 ;;
  esac
done

[ $status -eq 0 ] && { echo "export table:"; echo "$actual"; echo "imports:" $imports; }
exit $status
