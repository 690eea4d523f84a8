#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds everything and runs the whole test suite: each step in scripts/ci,
# in the order of their names (lib.sh is what they share, not a step).
# Stops at the first step that fails.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"

export I2C_USB_ROOT=$root
export I2C_USB_JOBS=${I2C_USB_JOBS:-$(nproc)}
for step in "$root"/scripts/ci/[0-9]*.sh; do
  echo "=== $(basename "$step")"
  bash "$step"
done
echo "=== all test steps passed"
