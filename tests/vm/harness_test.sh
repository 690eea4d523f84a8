#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Checks the VM harness as its users rely on it: vm-run forwards the exit
# code, stdout and stderr, the working directory and the environment, and
# gives the repository read-write; a time-out is a failure of the harness
# (125), never a pass; with-sim makes the devices it was asked for, gives
# their listing, and removes them when the command ends.
#
# Usage: harness_test.sh I2C_USB_SIM I2C_USB_PROBE
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
sim=$1
probe=$2
# shellcheck source=../support/check.sh
. "$here/../support/check.sh"

mkdir -p "$here/../../out"
scratch=$(cd "$(mktemp -d "$here/../../out/harness-test.XXXXXX")" && pwd -P)
trap 'rm -rf "$scratch"' EXIT
cd "$scratch"

status=0
HARNESS_VALUE='two words "and" $quotes' "$here/vm-run" -- bash -c \
  'echo "out $PWD"; echo "err $HARNESS_VALUE" >&2; echo written >"$PWD/file"; exit 7' \
  >stdout 2>stderr || status=$?
check "exit code passed through" 7 "$status"
check "stdout forwarded, cwd kept" "out $scratch" "$(cat stdout)"
check "stderr forwarded, environment kept" "err two words \"and\" \$quotes" "$(cat stderr)"
check "the working directory is writable" written "$(cat file 2>/dev/null)"

status=0
"$here/vm-run" --timeout 2 -- sleep 100 >/dev/null 2>stderr || status=$?
check "a time-out is a harness failure" 125 "$status"
check "a time-out says so" 1 "$(grep -c 'timed out' stderr)"

# Inside the guest: the devices exist while the command runs, the probe
# finds the adapter, and everything is gone once with-sim returns.
status=0
I2C_USB_SIM=$sim "$here/vm-run" -- bash -c '
  set -e
  '"$here"'/with-sim --adapters 1 --decoy 1234:5678 --adapters 1 --log /tmp/log -- bash -c "
    cut -d\" \" -f1-4 \"\$I2C_USB_SIM_DEVICES\"
    for node in \$(cut -d\" \" -f4 \"\$I2C_USB_SIM_DEVICES\"); do [ -c \$node ] && echo present \$node; done
    kill -0 \$I2C_USB_SIM_PID && echo sim running
    echo log \$I2C_USB_SIM_LOG
    '"$probe"'
    exit 3" || echo "with-sim exit $?"
  ls /dev/hidraw* 2>/dev/null || echo "no nodes left"
' >stdout 2>stderr || status=$?
check "with-sim in the guest" 0 "$status"
expected="device 0 0451:3411 /dev/hidraw0
device 1 1234:5678 /dev/hidraw1
device 2 0451:3411 /dev/hidraw2
present /dev/hidraw0
present /dev/hidraw1
present /dev/hidraw2
sim running
log /tmp/log
Adapter 0451:3411 found.
Adapter opened.
with-sim exit 3
no nodes left"
check "with-sim's devices, listing and exit code" "$expected" "$(cat stdout)"
[ -s stderr ] && cat stderr

echo "$((8 - failures)) passed, $failures failed"
[ "$failures" -eq 0 ]
