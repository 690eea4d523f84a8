#!/bin/sh
# SPDX-License-Identifier: MIT
# Runs a CLI example on the host with i2c-usb over the simulated exports
# (PROGRAM): each i2c-usb is a process of its own, so the EEPROM keeps its
# state in a file of a fresh directory, as a chip keeps its cells.
#
# Usage: run_cli_simulated.sh PROGRAM EXAMPLE.sh [ARGS...]
set -eu
[ $# -ge 2 ] || { echo "usage: run_cli_simulated.sh PROGRAM EXAMPLE.sh [ARGS...]" >&2; exit 2; }
program=$1 example=$2
shift 2
state=$(mktemp -d)
trap 'rm -rf "$state"' EXIT
status=0
EXAMPLES_EEPROM_STATE=$state/eeprom I2C_USB=$program sh "$example" "$@" || status=$?
exit "$status"
