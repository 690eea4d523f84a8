#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The test panel: the form's handlers, the Qt panel offscreen and over the
# simulated adapter, its imports. Its VM test carries the label vm and runs
# in 40-vm.sh; the Win32 panel's test under Wine runs with the rest of the
# 32-bit Windows build in 30-windows.sh.
set -euo pipefail
# shellcheck source=lib.sh
. "$(dirname "$0")/lib.sh"

build_preset plain "$root/build"
ctest --test-dir "$root/build" -L panel -LE vm -j "$jobs" --output-on-failure --no-tests=error
