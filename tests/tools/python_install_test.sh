#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# pip installs the Python package offline into a fresh venv with Debian's
# Python and setuptools (--no-build-isolation), then uses it from there:
# the package, its version and py.typed are installed, and it drives the
# simulated exports.
#
# Usage: python_install_test.sh LIBRARY VERSION
#   LIBRARY  the simulated exports (i2c_usb_simulated_shared)
#   VERSION  the project's version, which the package must carry
# Exits 77 (skipped) when Python's venv module is missing (python3-venv).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
[ $# -eq 2 ] || { echo "usage: python_install_test.sh LIBRARY VERSION" >&2; exit 2; }
library=$(realpath "$1") version=$2
python=/usr/bin/python3

"$python" -c 'import ensurepip, venv' 2>/dev/null || { echo "no venv module (python3-venv): skipped"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A copy, since setuptools leaves build/ and *.egg-info/ beside the sources.
cp -r "$repo/bindings/python" "$work/src"
rm -rf "$work/src/build" "$work/src"/*.egg-info
# Debian's setuptools builds wheels with Debian's wheel: the venv sees both.
"$python" -m venv --system-site-packages "$work/venv"
unset PYTHONPATH PIP_FIND_LINKS PIP_INDEX_URL
export PIP_CONFIG_FILE=/dev/null PIP_DISABLE_PIP_VERSION_CHECK=1 PYTHONDONTWRITEBYTECODE=1
"$work/venv/bin/pip" install --quiet --no-index --no-build-isolation "$work/src"

cd "$work"
installed=$("$work/venv/bin/pip" show mozavin-i2c-usb | sed -n 's/^Version: //p')
[ "$installed" = "$version" ] || { echo "installed version $installed, the project's is $version" >&2; exit 1; }
MOZAVIN_I2C_USB_LIBRARY=$library "$work/venv/bin/python" - "$work/venv" <<'PY'
import os
import sys

import mozavin_i2c_usb as i2c

package = os.path.dirname(i2c.__file__)
assert package.startswith(sys.argv[1]), f"imported from {package}, not from the venv"
assert os.path.isfile(os.path.join(package, "py.typed")), "no py.typed"
with i2c.Adapter() as adapter:
    celsius = int.from_bytes(adapter.read_register(0x48, 0x00, 2), "big", signed=True) / 256
assert celsius == 25.5, celsius
print(f"installed in {package}: the sensor reads {celsius} degrees C")
PY
"$work/venv/bin/pip" uninstall --quiet --yes mozavin-i2c-usb
[ ! -e "$work/venv/lib/python3"*/site-packages/mozavin_i2c_usb/__init__.py ] || { echo "uninstall left the package" >&2; exit 1; }
echo "pip install test passed"
