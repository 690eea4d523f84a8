#!/usr/bin/env bash
# The test panel: the form's handlers, the Qt panel offscreen and over the
# simulated adapter, its imports; then the Win32 panel cross-built and run
# under Wine. Its VM test carries the label vm and runs in 40-vm.sh.
set -euo pipefail
root=${I2C_USB_ROOT:?}
jobs=${I2C_USB_JOBS:-2}

cmake -S "$root" -B "$root/build-panel" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$root/build-panel" -j "$jobs"
ctest --test-dir "$root/build-panel" -L panel -LE vm -j "$jobs" --output-on-failure --no-tests=error

cmake -S "$root" -B "$root/build-panel-win32" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchains/mingw-i686.cmake"
cmake --build "$root/build-panel-win32" -j "$jobs" --target I2CPanel panel_memo_reader
ctest --test-dir "$root/build-panel-win32" -L panel --output-on-failure --no-tests=error
