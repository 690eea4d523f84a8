#!/bin/sh
# SPDX-License-Identifier: MIT
# The panel loads the library by name and links exactly the eight exports
# it calls, by their names.
#   check_panel_imports.sh I2CPanel
set -eu
program=$1
needed=$(readelf -d "$program" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
echo "$needed" | grep -qx 'libMOZAVIN_I2C_USB.so' || { echo "not linked against libMOZAVIN_I2C_USB.so:" $needed >&2; exit 1; }
imports=$(nm -D --undefined-only "$program" | awk '{print $NF}' | grep '^I2C_USB_' | sort | tr '\n' ' ')
expected="I2C_USB_ClearWriteBuffer I2C_USB_Close I2C_USB_FillBuffer I2C_USB_Open I2C_USB_Opened I2C_USB_Present I2C_USB_Read I2C_USB_WriteWithBuffer "
if [ "$imports" != "$expected" ]; then
  echo "imports:  $imports" >&2
  echo "expected: $expected" >&2
  exit 1
fi
