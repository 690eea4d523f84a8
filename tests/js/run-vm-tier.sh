#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs one of the JavaScript package's VM tests (node or console) in the
# test VM beside simulated adapters. Exits 77 (skipped) when the package is
# not built: bindings/js/install.sh builds it, and CI runs that first.
#
# Usage: tests/js/run-vm-tier.sh node|console
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
package=$repo/bindings/js
if [ ! -f "$package/dist/node.js" ] || [ ! -d "$package/node_modules/node-hid" ]; then
  echo "run-vm-tier: the package is not built; run bindings/js/install.sh" >&2
  exit 77
fi
case ${1:-} in
  node)
    exec "$repo/tests/vm/vm-run" --timeout 240 -- "$repo/tests/vm/with-sim" --adapters 2 --serial S0,S1 -- \
      node --test "$here/node_vm.test.js"
    ;;
  console)
    command -v "${I2C_USB_CHROMIUM:-chromium}" >/dev/null || { echo "run-vm-tier: no chromium" >&2; exit 77; }
    exec env I2C_USB_VM_MEMORY=2G "$repo/tests/vm/vm-run" --timeout 420 -- "$here/console-guest.sh"
    ;;
  *)
    echo "usage: run-vm-tier.sh node|console" >&2
    exit 2
    ;;
esac
