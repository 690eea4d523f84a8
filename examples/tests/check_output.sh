#!/bin/sh
# SPDX-License-Identifier: MIT
# Runs one example and compares what it prints with what it should print.
#
# Usage: check_output.sh EXPECTED_FILE -- COMMAND [ARGS...]
#          COMMAND must succeed and print exactly EXPECTED_FILE
#        check_output.sh --fails=TEXT -- COMMAND [ARGS...]
#          COMMAND must fail (exit status 1) with TEXT in its error output
set -u
expected=$1
[ "$2" = -- ] || { echo "usage: check_output.sh EXPECTED_FILE|--fails=TEXT -- COMMAND..." >&2; exit 2; }
shift 2
errors=$(mktemp)
trap 'rm -f "$errors"' EXIT
output=$("$@" 2>"$errors")
status=$?
printf '%s\n' "$output"
cat "$errors" >&2
case $expected in
  --fails=*)
    [ "$status" -eq 1 ] || { echo "FAIL: exit status $status, wanted 1" >&2; exit 1; }
    grep -qF -- "${expected#--fails=}" "$errors" || { echo "FAIL: no \"${expected#--fails=}\" in the errors" >&2; exit 1; }
    ;;
  *)
    [ "$status" -eq 0 ] || { echo "FAIL: exit status $status" >&2; exit 1; }
    printf '%s\n' "$output" | diff -u "$expected" - >&2 || { echo "FAIL: output differs from $expected" >&2; exit 1; }
    ;;
esac
