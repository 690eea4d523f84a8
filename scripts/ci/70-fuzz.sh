#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# A short fixed-time run of each libFuzzer target, from the seed corpus in
# tests/fuzz/corpus. New inputs go to a scratch corpus, never into the
# repository; a crash leaves its input in build-fuzz/artifacts and fails the
# step. tests/fuzz/README.md tells how to run them for longer.
set -euo pipefail
# shellcheck source=lib.sh
. "$(dirname "$0")/lib.sh"
seconds=${I2C_USB_FUZZ_SECONDS:-60}
build=$root/build-fuzz

build_preset fuzz "$build" --target report_descriptor_fuzzer exports_fuzzer

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$build/artifacts"
export ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1

for target in report_descriptor exports; do
  mkdir -p "$scratch/$target"
  echo "--- ${target}_fuzzer for ${seconds} s"
  "$build/bin/${target}_fuzzer" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
    -artifact_prefix="$build/artifacts/${target}-" "$scratch/$target" "$root/tests/fuzz/corpus/$target" \
    > "$scratch/$target.log" 2>&1 || { tail -n 60 "$scratch/$target.log"; exit 1; }
  grep -E '^(stat::number_of_executed_units|stat::average_exec_per_sec|stat::new_units_added)' "$scratch/$target.log"
done
