#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The end-to-end tests in a VM with the kernel's real HID stack: the library
# and hidraw against adapters simulated through /dev/uhid. A failure of the
# harness (no kernel, no boot, a time-out) fails this step. Runs every test
# labelled vm, whatever part of the tree it belongs to.
set -euo pipefail
# shellcheck source=lib.sh
. "$(dirname "$0")/lib.sh"

# Everything: other parts register tests with the label vm too.
build_preset plain "$root/build"
# Prepared once before the tests start, so that a missing kernel shows as
# itself and not as six failing tests.
"$root/tests/vm/prepare" >/dev/null
ctest --test-dir "$root/build" -L vm -j "$jobs" --output-on-failure --no-tests=error
