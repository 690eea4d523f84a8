# SPDX-License-Identifier: MIT
# shellcheck shell=bash
# Shared by the Wine tests of the panel, sourced with the test's own path
# and arguments once the test has set reader (panel_memo_reader.exe) and
# wine_run (wine-run.sh PREFIX ARCH):
#   . wine_panel_common.sh "$0" "$@"
# The test runs on an Xvfb display of its own with openbox, so that xdotool
# can press keys in the panel and click it, and in a Wine session started on
# that display (every Wine process of a session needs it).

if [ -z "${I2C_USB_PANEL_DISPLAY:-}" ]; then
  export I2C_USB_PANEL_DISPLAY=1
  exec xvfb-run -a -s "-screen 0 1024x768x24" "$@"
fi
shift

fail() {
  echo "$(basename "$0"): $*" >&2
  exit 1
}

work=$(mktemp -d)
openbox --sm-disable >/dev/null 2>&1 &
wm=$!
panel_pid=
cleanup() {
  [ -n "$panel_pid" ] && kill "$panel_pid" 2>/dev/null || true
  "${wine_run[@]}" --end-session >/dev/null 2>&1 || true
  kill "$wm" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

"${wine_run[@]}" --end-session >/dev/null 2>&1 || true
"${wine_run[@]}" --start-session

# Starts the panel and waits for its window: sets panel_pid and window.
start_panel() {
  "${wine_run[@]}" "$1" &
  panel_pid=$!
  window=$(timeout 60 xdotool search --sync --onlyvisible --name '^USB VERS I2C$' | head -n 1) ||
    fail "the panel's window did not appear"
}

# The memo's text into the file $1, the window's geometry into $1.geometry.
read_memo() {
  "${wine_run[@]}" "$reader" >"$1" 2>"$1.geometry"
}

# Closes the window with Alt+F4 and checks that the panel ends with 0.
close_panel() {
  xdotool windowactivate --sync "$window" key --clearmodifiers alt+F4
  local status=0
  timeout 30 tail --pid="$panel_pid" -f /dev/null || fail "the panel did not end after its window closed"
  wait "$panel_pid" || status=$?
  panel_pid=
  [ "$status" -eq 0 ] || fail "the panel ended with exit code $status"
}
