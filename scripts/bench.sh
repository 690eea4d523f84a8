#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the benchmarks (Release, build-bench/) and prints their table: the
# library's own cost per report exchange of a transfer, per interface of a
# discovery, and the heap allocations per transfer (a benchmark reports an
# error, and this script fails, when a transfer allocates). Extra arguments
# go to the benchmark program, e.g. --benchmark_filter=Read.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build-bench

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DI2C_USB_BENCHMARKS=ON > /dev/null
cmake --build "$build" -j "$(nproc)" --target i2c_bench > /dev/null

echo "Machine: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//'), $(nproc) CPUs, $(uname -sr)"
output=$(mktemp)
trap 'rm -f "$output"' EXIT
"$build/bin/i2c_bench" --benchmark_counters_tabular=true "$@" | tee "$output"
! grep -q 'ERROR OCCURRED' "$output"
