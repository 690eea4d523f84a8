#!/bin/sh
# Fails unless the shared library defines exactly the twelve exports.
set -eu
expected="I2C_USB_ClearReadPointer
I2C_USB_ClearWriteBuffer
I2C_USB_Close
I2C_USB_FillBuffer
I2C_USB_GetBuffer
I2C_USB_Open
I2C_USB_Opened
I2C_USB_Present
I2C_USB_Read
I2C_USB_ReadWithBuffer
I2C_USB_Write
I2C_USB_WriteWithBuffer"
actual=$(nm -D --defined-only "$1" | awk '{print $3}' | sort)
if [ "$actual" != "$expected" ]; then
  echo "exports of $1 differ:"
  printf '%s\n' "$actual"
  exit 1
fi
echo "twelve exports, nothing else"
