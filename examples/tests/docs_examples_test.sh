#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The examples of the docs run as written: every shell block of the pages
# named that runs Python from a build tree (a line ending in
# "python3 - <<'PY'") runs from a folder that has the source tree's
# bindings/ and the build tree as build/, on the library's built-in
# simulated adapter, and prints expected/docs-PAGE-N.txt (N counts those
# blocks of the page from 1).
#   docs_examples_test.sh BUILD_DIR PAGE...     (PAGE: python for docs/python.md)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
[ $# -ge 2 ] || { echo "usage: docs_examples_test.sh BUILD_DIR PAGE..." >&2; exit 2; }
build=$(cd "$1" && pwd)
shift
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
ln -s "$repo/bindings" "$work/bindings"
ln -s "$build" "$work/build"
failures=0

# The blocks of a page, each into its own file: PAGE-1.sh, PAGE-2.sh, ...
extract() {
  awk -v out="$work/$2" '
    /^```sh$/ { inside = 1; block = ""; next }
    /^```$/ && inside {
      inside = 0
      if (block ~ /python3 - <<.PY.\n/) { n++; printf "%s", block > (out "-" n ".sh"); close(out "-" n ".sh") }
      next
    }
    inside { block = block $0 "\n" }
  ' "$1"
}

for page in "$@"; do
  extract "$repo/docs/$page.md" "$page"
  found=0
  for block in "$work/$page"-*.sh; do
    [ -e "$block" ] || continue
    found=$((found + 1))
    name=$(basename "$block" .sh)
    if (cd "$work" && "$here/check_output.sh" "$here/expected/docs-$name.txt" -- bash "$block"); then
      echo "ok   docs/$page.md block $found"
    else
      echo "FAIL docs/$page.md block $found"
      failures=$((failures + 1))
    fi
  done
  [ "$found" -gt 0 ] || { echo "FAIL docs/$page.md has no block that runs Python"; failures=$((failures + 1)); }
done
[ "$failures" -eq 0 ]
