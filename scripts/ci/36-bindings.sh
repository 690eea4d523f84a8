#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The Pascal and C# declarations, each called from a program of its language
# (Free Pascal, mono) against the library of the plain build of 10-unit.sh
# over a simulated adapter.
set -euo pipefail
root=${I2C_USB_ROOT:?}

ctest --test-dir "$root/build" -L bindings --no-tests=error --output-on-failure
