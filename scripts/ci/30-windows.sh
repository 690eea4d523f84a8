#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The Windows DLLs, cross-built with mingw-w64: the 32-bit build and all its
# tests under Wine, then the 64-bit build with its ABI and export checks.
set -euo pipefail
# shellcheck source=lib.sh
. "$(dirname "$0")/lib.sh"
wine_run=$root/cmake/toolchains/wine-run.sh

# One Wine session per prefix for the whole run: without it every program
# waits for Wine's services. Ended however the step ends.
prefixes=()
arches=()
end_sessions() {
  for i in "${!prefixes[@]}"; do
    "$wine_run" "${prefixes[$i]}" "${arches[$i]}" --end-session || true
  done
}
trap end_sessions EXIT
start_session() {
  prefixes+=("$1")
  arches+=("$2")
  "$wine_run" "$1" "$2" --start-session
}

build_preset win32 "$root/build-win32"
start_session "$root/build-win32/wine-prefix" win32
start_session "$root/build-win32/wine-prefix-standins" win32
ctest --test-dir "$root/build-win32" -j "$jobs" --output-on-failure

build_preset win64 "$root/build-win64"
start_session "$root/build-win64/wine-prefix" win64
ctest --test-dir "$root/build-win64" -j "$jobs" --output-on-failure
