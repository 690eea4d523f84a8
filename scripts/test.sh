#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds everything and runs the whole test suite: each step in scripts/ci,
# in the order of their names (lib.sh is what they share, not a step).
# Stops at the first step that fails. Says how long each step took.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"

export I2C_USB_ROOT=$root
export I2C_USB_JOBS=${I2C_USB_JOBS:-$(nproc)}

# 754 -> "12 min 34 s".
duration() { printf '%d min %02d s' $(($1 / 60)) $(($1 % 60)); }

started=$SECONDS
for step in "$root"/scripts/ci/[0-9]*.sh; do
  name=$(basename "$step")
  echo "=== $name"
  step_started=$SECONDS
  if ! bash "$step"; then
    echo "=== $name failed after $(duration $((SECONDS - step_started)))"
    exit 1
  fi
  echo "=== $name passed in $(duration $((SECONDS - step_started)))"
done
echo "=== all test steps passed in $(duration $((SECONDS - started)))"
