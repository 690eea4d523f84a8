#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The library and its unit tests, plain and under ASan and UBSan (the
# presets plain and sanitize of CMakePresets.json).
set -euo pipefail
root=${I2C_USB_ROOT:?}
jobs=${I2C_USB_JOBS:-2}

cmake -S "$root" --preset plain
cmake --build "$root/build" -j "$jobs"
ctest --test-dir "$root/build" -L unit -j "$jobs" --output-on-failure

cmake -S "$root" --preset sanitize
cmake --build "$root/build-sanitize" -j "$jobs"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir "$root/build-sanitize" -L unit -j "$jobs" --output-on-failure
