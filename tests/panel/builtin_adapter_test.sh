#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The panel as scripts/run.sh starts it on a machine with no adapter and no
# uhid: I2CPanel over the real library and its built-in simulated adapter
# (MOZAVIN_I2C_USB_DEVICE=simulated), on an Xvfb display of its own. The
# operator's clicks: "presence", "ouverture", the EEPROM's address byte A0
# picked in the two lists, "Lecture". The library's trace shows the adapter
# found and one byte read from the EEPROM, and the picture of the panel is
# left in the test's build directory.
#   builtin_adapter_test.sh I2CPanel PICTURE
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
[ $# -eq 2 ] || { echo "usage: builtin_adapter_test.sh I2CPanel PICTURE" >&2; exit 2; }
if [ -z "${I2C_USB_PANEL_DISPLAY:-}" ]; then
  export I2C_USB_PANEL_DISPLAY=1
  exec xvfb-run -a -s "-screen 0 1024x768x24" "$0" "$@"
fi
panel=$1 picture=$2
# shellcheck source=../support/check.sh
. "$here/../support/check.sh"

work=$(mktemp -d)
panel_pid=
cleanup() {
  [ -n "$panel_pid" ] && kill "$panel_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

MOZAVIN_I2C_USB_DEVICE=simulated MOZAVIN_I2C_USB_TRACE=$work/trace MOZAVIN_I2C_USB_MESSAGES=stderr \
  QT_QPA_PLATFORM=xcb "$panel" >"$work/panel.log" 2>&1 &
panel_pid=$!
window=$(timeout 30 xdotool search --sync --onlyvisible --name '^USB VERS I2C$' | head -n 1) ||
  { cat "$work/panel.log" >&2; echo "the panel's window did not show" >&2; exit 1; }
sleep 0.5
# A control is clicked at its centre, in the window's own coordinates.
click() { xdotool mousemove --window "$window" "$1" "$2" click 1; sleep 0.3; }
click 64 72    # presence
click 164 72   # ouverture
click 248 86   # the high digit of the address byte: A
xdotool type A
sleep 0.3
click 280 86   # the low digit: 0
xdotool type 0
sleep 0.3
click 356 72   # Lecture
sleep 0.5
import -window "$window" "$picture"

check "the panel found the simulated adapter" 1 "$(grep -c '^MOZAVIN_I2C_USB: open: simulated, ' "$work/trace")"
# One piece read from the EEPROM (address byte A1, one byte), acknowledged.
check "Lecture read one byte of the EEPROM" 1 "$(grep -c '^MOZAVIN_I2C_USB: exchange sent 00 A1 01 | received 00 ' "$work/trace")"
check "nothing went to the message boxes" "" "$(grep -v -e QStandardPaths "$work/panel.log" || true)"
check "the picture was taken" true "$([ -s "$picture" ] && echo true || echo false)"
[ "$failures" -eq 0 ]
