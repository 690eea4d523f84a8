# SPDX-License-Identifier: MIT
# shellcheck shell=bash
# Sourced by the steps: the tree's root, the build jobs, and the one way a
# step configures and builds a preset of CMakePresets.json.
root=${I2C_USB_ROOT:?}
jobs=${I2C_USB_JOBS:-2}

# build_preset PRESET DIR [cmake --build options]: configures PRESET, whose
# binaryDir is DIR, and builds it (everything, or the targets named).
build_preset() {
  local preset=$1 dir=$2
  shift 2
  cmake -S "$root" --preset "$preset"
  cmake --build "$dir" -j "$jobs" "$@"
}
