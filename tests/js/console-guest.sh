#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Inside the test VM, as root: what Chromium needs to give the console page
# the simulated adapter, then the page's test beside it.
# - the loopback up, for the page on http://127.0.0.1:8000;
# - the managed policy that grants the adapter (0451:3411) to that page
#   without a chooser, in a writable copy of /etc/chromium bound over the
#   read-only one;
# - udevd, through which Chromium hears of an unplug and a replug.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)

ip link set lo up
etc=$(mktemp -d)
cp -a /etc/chromium/. "$etc/"
mkdir -p "$etc/policies/managed"
cat > "$etc/policies/managed/i2c-usb-console.json" <<'POLICY'
{"WebHidAllowDevicesForUrls": [{"devices": [{"vendor_id": 1105, "product_id": 13329}], "urls": ["http://127.0.0.1:8000"]}]}
POLICY
mount --bind "$etc" /etc/chromium
SYSTEMD_IGNORE_CHROOT=1 /lib/systemd/systemd-udevd --daemon
udevadm trigger --action=add
udevadm settle

export HOME=${TMPDIR:-/tmp}
exec "$repo/tests/vm/with-sim" -- node --test --test-timeout 240000 "$here/console_vm.test.js"
