#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The unit tests of the plain build (scripts/ci/10-unit.sh) under valgrind's
# memcheck: no invalid access, no use of uninitialised memory, no leak.
# Each test program runs once, on exactly its unit-labelled tests, in the
# working directory ctest would give it. Tests that are not programs of our
# own (scripts) are left to the plain run. A test program that replaces the
# global operator new keeps its own, with valgrind watching the malloc and
# free beneath it.
set -euo pipefail
root=${I2C_USB_ROOT:?}
build=${I2C_USB_VALGRIND_BUILD:-$root/build}

# One line per program: program, working directory, gtest filter, and the
# environment ctest would give it (its variables joined by \x1f).
programs=$(ctest --test-dir "$build" -L unit --show-only=json-v1 | jq -r '
  [.tests[]
   | {program: .command[0],
      directory: ([.properties[]? | select(.name == "WORKING_DIRECTORY") | .value][0] // "."),
      environment: ([.properties[]? | select(.name == "ENVIRONMENT") | .value][0] // [] | join("\u001f")),
      filter: ([.command[] | select(startswith("--gtest_filter=")) | ltrimstr("--gtest_filter=")][0])}]
  | group_by(.program)[]
  | [.[0].program, .[0].directory, ([.[].filter | select(. != null)] | join(":")), .[0].environment]
  | @tsv')

failed=0
ran=0
while IFS=$'\t' read -r program directory filter environment; do
  [ -n "$program" ] || continue
  if [ "$(head -c 4 "$program" | od -An -c | tr -d ' ')" != "177ELF" ]; then
    echo "--- not a program, left to the plain run: $program"
    continue
  fi
  arguments=()
  [ -n "$filter" ] && arguments=("--gtest_filter=$filter")
  variables=()
  [ -z "$environment" ] || IFS=$'\x1f' read -r -a variables <<< "$environment"
  echo "--- valgrind $(basename "$program")"
  ran=$((ran + 1))
  if ! (cd "$directory" && env "${variables[@]}" valgrind --error-exitcode=1 --leak-check=full --quiet \
          --soname-synonyms=somalloc=nouserintercepts \
          "$program" "${arguments[@]}" --gtest_brief=1); then
    echo "*** valgrind found errors in $program"
    failed=1
  fi
done <<< "$programs"

[ "$ran" -gt 0 ] || { echo "no unit test program found in $build"; exit 1; }
exit "$failed"
