#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The Win32 panel under Wine, on an Xvfb display with openbox so that
# xdotool can click it: starts the panel, clicks "presence", checks the memo
# line (no adapter under Wine), closes the window and checks the exit code 0.
# With MOZAVIN_I2C_USB_DEVICE=simulated the DLL's built-in simulated adapter
# is there: "presence", "ouverture" and "Lecture" at the expander each log
# their line.
#   wine_panel_test.sh I2CPanel.exe panel_memo_reader.exe WINE-RUN PREFIX ARCH
set -euo pipefail
panel=$1
reader=$2
wine_run=("${@:3}")  # wine-run.sh PREFIX ARCH
# shellcheck source=wine_panel_common.sh
. "$(dirname "$0")/wine_panel_common.sh" "$0" "$@"

start_panel "$panel"

# Wine's X window for a framed window is its client area: Button1's centre.
xdotool mousemove --window "$window" 64 72 click 1

printf 'carte non pr\xe9sente\r\n' >"$work/expected"
if [ "${MOZAVIN_I2C_USB_DEVICE:-}" = simulated ]; then
  sleep 0.5
  xdotool mousemove --window "$window" 164 72 click 1  # ouverture
  sleep 0.5
  xdotool mousemove --window "$window" 356 72 click 1  # Lecture
  printf 'carte pr\xe9sente\r\nouverture communication\r\nLecture d'"'"'un octet ...\r\n' >"$work/expected"
fi
for _ in $(seq 100); do
  read_memo "$work/memo" || true
  cmp -s "$work/memo" "$work/expected" && break
  sleep 0.1
done
cat "$work/memo.geometry" >&2
cmp -s "$work/memo" "$work/expected" ||
  fail "memo holds [$(od -An -c "$work/memo" | tr -s ' ')], not [$(od -An -c "$work/expected" | tr -s ' ')]"

close_panel
echo "panel_wine: memo line and exit code 0 as expected"
