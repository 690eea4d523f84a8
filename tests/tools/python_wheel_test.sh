#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The Linux wheel that carries the library, as a user gets it: made by
# packaging/python/build-wheels.sh from this build, installed by pip into a
# fresh venv of Debian's Python (no system site packages, no
# MOZAVIN_I2C_USB_LIBRARY, no PYTHONPATH), then run in the test VM beside a
# simulated adapter (wheel_session.py): the package loads the library it
# carries, from the venv, and drives the adapter.
#
# Usage: python_wheel_test.sh BUILD
#   BUILD  a build of this tree: BUILD/lib/libMOZAVIN_I2C_USB.so, BUILD/bin/i2c-usb-sim
# Exits 77 (skipped) when Python's venv module is missing (python3-venv).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
[ $# -eq 1 ] || { echo "usage: python_wheel_test.sh BUILD" >&2; exit 2; }
build=$(cd "$1" && pwd)
python=/usr/bin/python3

"$python" -c 'import ensurepip, venv' 2>/dev/null || { echo "no venv module (python3-venv): skipped"; exit 77; }
[ -x "$build/bin/i2c-usb-sim" ] || { echo "$build/bin/i2c-usb-sim is not built" >&2; exit 1; }
# In the working directory, which the VM shares: its /tmp is its own.
work=$(mktemp -d -p "$PWD" wheel-test.XXXXXX)
trap 'rm -rf "$work"' EXIT

wheel=$("$repo/packaging/python/build-wheels.sh" "$work/wheels" linux="$build")
"$python" -m venv "$work/venv"
PIP_CONFIG_FILE=/dev/null PIP_DISABLE_PIP_VERSION_CHECK=1 \
  "$work/venv/bin/pip" install --quiet --no-index "$wheel"
echo "installed ${wheel##*/} into a venv of $("$python" --version)"

status=0
env -u MOZAVIN_I2C_USB_LIBRARY -u PYTHONPATH I2C_USB_SIM="$build/bin/i2c-usb-sim" \
  "$repo/tests/vm/vm-run" --timeout 300 -- "$repo/tests/vm/with-sim" --adapters 1 -- \
  "$work/venv/bin/python" -B "$here/wheel_session.py" "$work/venv" || status=$?
exit "$status"
