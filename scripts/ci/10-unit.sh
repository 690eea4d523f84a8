#!/usr/bin/env bash
# The library and its unit tests, plain and under ASan and UBSan.
set -euo pipefail
root=${I2C_USB_ROOT:?}
jobs=${I2C_USB_JOBS:-2}

cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$root/build" -j "$jobs"
ctest --test-dir "$root/build" -L unit -j "$jobs" --output-on-failure

cmake -S "$root" -B "$root/build-sanitize" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DI2C_USB_SANITIZE=ON
cmake --build "$root/build-sanitize" -j "$jobs"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir "$root/build-sanitize" -L unit -j "$jobs" --output-on-failure
