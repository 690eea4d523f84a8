#!/bin/sh
# SPDX-License-Identifier: MIT
# Fails unless the shared library defines exactly the exports of the table.
#   check_exports.sh LIBRARY library/exports.txt
set -eu
expected=$(sed -e 's/#.*//' "$2" | awk 'NF { print $2 }' | sort)
actual=$(nm -D --defined-only "$1" | awk '{print $3}' | sort)
if [ "$actual" != "$expected" ]; then
  echo "exports of $1 differ:"
  printf '%s\n' "$actual"
  exit 1
fi
echo "$(printf '%s\n' "$expected" | wc -l) exports, nothing else"
