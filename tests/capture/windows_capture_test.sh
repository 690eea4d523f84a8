#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The capture of the Windows build, under Wine, over the built-in simulated
# adapter: two i2c-usb.exe at once append to one capture, every line whole;
# the capture replays without a difference, and with one recorded byte
# changed, exactly that line is named.
#   windows_capture_test.sh WINE_RUN PREFIX ARCH I2C_USB_EXE WORK
set -euo pipefail
run=$1 prefix=$2 arch=$3 tool=$4 work=$5
. "$(dirname "$0")/../support/check.sh"
rm -rf "$work"
mkdir -p "$work"
cd "$work"
export MOZAVIN_I2C_USB_DEVICE=simulated

MOZAVIN_I2C_USB_CAPTURE=run.cap "$run" "$prefix" "$arch" "$tool" dump -r 0x00-0x1f 0x50 >first.out &
first=$!
MOZAVIN_I2C_USB_CAPTURE=run.cap "$run" "$prefix" "$arch" "$tool" dump -r 0x00-0x1f 0x50 >second.out
wait "$first"
# 32 registers, a write and a read each, twice.
check "lines ending ok" 128 "$(grep -c ' ok$' run.cap)"
check "processes" 2 "$(sed 's/.* pid=\([0-9]*\):.*/\1/' run.cap | sort -u | wc -l | tr -d ' ')"

"$run" "$prefix" "$arch" "$tool" replay run.cap >replay.out
check "replay" "128 messages in 64 turns replayed, as captured" "$(tr -d '\r' <replay.out)"

# The fourth line is the read of the second turn: say it read 0x5a.
sed '4s/\[00\] ok/[5a] ok/' run.cap >changed.cap
status=0
"$run" "$prefix" "$arch" "$tool" replay changed.cap >changed.out 2>changed.err || status=$?
check "replay status" 1 "$status"
check "difference" "line 4: i2c-0 #1 a=050 f=0001 l=1: read [00], recorded [5a]" "$(tr -d '\r' <changed.out)"
[ "$failures" -eq 0 ]
