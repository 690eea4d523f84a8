# check WHAT EXPECTED ACTUAL prints "ok: WHAT", or a "FAILED:" line with both
# values and counts it in $failures. Sourced by the shell tests.
failures=0

check() {
  local what=$1 expected=$2 actual=$3
  if [ "$expected" = "$actual" ]; then
    echo "ok: $what"
  else
    echo "FAILED: $what: expected [$expected], got [$actual]"
    failures=$((failures + 1))
  fi
}
