# SPDX-License-Identifier: MIT
# shellcheck shell=bash
# What the shell tests share, sourced by each.
#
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

# wait_for SECONDS COMMAND...: polls every 10 ms until COMMAND succeeds;
# fails once SECONDS have passed.
wait_for() {
  local deadline=$(($(date +%s%N) + $1 * 1000000000))
  shift
  until "$@" >/dev/null 2>&1; do
    [ "$(date +%s%N)" -lt "$deadline" ] || return 1
    sleep 0.01
  done
}
