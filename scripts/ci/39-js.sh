#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The JavaScript package: its pinned npm dependencies installed, the
# package and its console page built, and its own tests run over scripted
# adapters, among them the table of transfers that the core runs too. Runs
# before the VM step, whose tests of the package (label vm) need it built.
set -euo pipefail
# shellcheck source=lib.sh
. "$(dirname "$0")/lib.sh"

"$root/bindings/js/install.sh"
cd "$root/bindings/js"
npm test
