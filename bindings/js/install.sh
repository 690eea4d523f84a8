#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs the package's npm dependencies exactly as package-lock.json pins
# them, from the npm registry, and builds it: dist/ (the modules and their
# types) and dist/console/ (the console page with its chart library). After
# this nothing needs the network. Skips npm when node_modules already
# matches the lockfile.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
cd "$here"
stamp=node_modules/.installed-lock.json
if ! cmp -s package-lock.json "$stamp"; then
  npm ci --no-audit --no-fund
  cp package-lock.json "$stamp"
fi
npm run --silent build
