#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The library and its unit tests, plain and under ASan and UBSan (the
# presets plain and sanitize of CMakePresets.json).
set -euo pipefail
# shellcheck source=lib.sh
. "$(dirname "$0")/lib.sh"

build_preset plain "$root/build"
ctest --test-dir "$root/build" -L unit -j "$jobs" --output-on-failure

build_preset sanitize "$root/build-sanitize"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir "$root/build-sanitize" -L unit -j "$jobs" --output-on-failure
