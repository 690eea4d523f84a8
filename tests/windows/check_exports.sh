#!/bin/sh
# Checks the export table of the DLL as objdump prints it: the twelve
# undecorated names with their ordinals, nothing else, and imports of system
# DLLs only (the compiler's run-time is linked in).
#   check_exports.sh OBJDUMP DLL
set -eu
objdump=$1
dll=$2

table=$("$objdump" -p "$dll")

# "[Ordinal/Name Pointer] Table" lists "[index] name"; the ordinal is the
# index plus the ordinal base.
base=$(printf '%s\n' "$table" | sed -n 's/^Export Address Table -- Ordinal Base \([0-9]*\).*/\1/p')
actual=$(printf '%s\n' "$table" |
  sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/p' |
  sed -n 's/^[[:space:]]*\[[[:space:]]*\([0-9]*\)\][[:space:]]*\(.*\)$/\1 \2/p' |
  while read -r index name; do echo "$((index + base)) $name"; done | sort -n)

expected='1 I2C_USB_Opened
2 I2C_USB_ReadWithBuffer
3 I2C_USB_WriteWithBuffer
4 I2C_USB_GetBuffer
5 I2C_USB_FillBuffer
6 I2C_USB_ClearReadPointer
7 I2C_USB_ClearWriteBuffer
8 I2C_USB_Read
9 I2C_USB_Write
10 I2C_USB_Close
11 I2C_USB_Open
12 I2C_USB_Present'

status=0
if [ "$actual" != "$expected" ]; then
  echo "FAIL: export table of $dll"
  echo "expected:"; echo "$expected"
  echo "actual:"; echo "$actual"
  status=1
fi

addresses=$(printf '%s\n' "$table" | grep -c '^[[:space:]]*\[ *[0-9]*\] +base\[' || true)
if [ "$addresses" != 12 ]; then
  echo "FAIL: $addresses entries in the export address table, expected 12"
  status=1
fi

imports=$(printf '%s\n' "$table" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr 'a-z' 'A-Z' | sort)
for import in $imports; do
  case "$import" in
    KERNEL32.DLL|USER32.DLL|MSVCRT.DLL) ;;
    *) echo "FAIL: imports $import, which is not a system DLL"; status=1 ;;
  esac
done

[ $status -eq 0 ] && { echo "export table:"; echo "$actual"; echo "imports:" $imports; }
exit $status
