# SPDX-License-Identifier: MIT
# shellcheck shell=bash
# check WHAT EXPECTED ACTUAL reports "ok: WHAT", or a "FAILED:" line with
# both values and counts it in $failures. Sourced by the shell tests; a test
# that keeps its results elsewhere defines check_report before sourcing.
failures=0
declare -F check_report >/dev/null || check_report() { echo "$1"; }

check() {
  local what=$1 expected=$2 actual=$3
  if [ "$expected" = "$actual" ]; then
    check_report "ok: $what"
  else
    check_report "FAILED: $what: expected [$expected], got [$actual]"
    failures=$((failures + 1))
  fi
}
