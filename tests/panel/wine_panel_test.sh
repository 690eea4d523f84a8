#!/usr/bin/env bash
# The Win32 panel under Wine, on an Xvfb display with openbox so that
# xdotool can click it: starts the panel, clicks "presence", checks the memo
# line (no adapter under Wine), closes the window and checks the exit code 0.
#   wine_panel_test.sh I2CPanel.exe panel_memo_reader.exe WINE-RUN PREFIX ARCH
set -euo pipefail
panel=$1
reader=$2
shift 2
wine_run=("$@")  # wine-run.sh PREFIX ARCH

if [ -z "${I2C_USB_PANEL_DISPLAY:-}" ]; then
  # One display of our own for the whole test.
  export I2C_USB_PANEL_DISPLAY=1
  exec xvfb-run -a -s "-screen 0 1024x768x24" "$0" "$panel" "$reader" "$@"
fi

fail() {
  echo "wine_panel_test: $*" >&2
  exit 1
}

openbox --sm-disable >/dev/null 2>&1 &
wm=$!
panel_pid=
cleanup() {
  [ -n "$panel_pid" ] && kill "$panel_pid" 2>/dev/null || true
  "${wine_run[@]}" --end-session >/dev/null 2>&1 || true
  kill "$wm" 2>/dev/null || true
  [ -n "${work:-}" ] && rm -rf "$work"
}
trap cleanup EXIT

# The session's own processes must see this display too.
"${wine_run[@]}" --end-session >/dev/null 2>&1 || true
"${wine_run[@]}" --start-session

"${wine_run[@]}" "$panel" &
panel_pid=$!

window=$(timeout 60 xdotool search --sync --onlyvisible --name '^USB VERS I2C$' | head -n 1) ||
  fail "the panel's window did not appear"

# Wine's X window for a framed window is its client area: Button1's centre.
xdotool mousemove --window "$window" 64 72 click 1

work=$(mktemp -d)
printf 'carte non pr\xe9sente\r\n' >"$work/expected"
for _ in $(seq 100); do
  "${wine_run[@]}" "$reader" >"$work/memo" 2>"$work/geometry" || true
  cmp -s "$work/memo" "$work/expected" && break
  sleep 0.1
done
cat "$work/geometry" >&2
cmp -s "$work/memo" "$work/expected" ||
  fail "memo holds [$(od -An -c "$work/memo" | tr -s ' ')], not \"carte non présente\" in Windows-1252"

xdotool windowactivate --sync "$window" key --clearmodifiers alt+F4
status=0
timeout 30 tail --pid="$panel_pid" -f /dev/null || fail "the panel did not end after its window closed"
wait "$panel_pid" || status=$?
panel_pid=
[ "$status" -eq 0 ] || fail "the panel ended with exit code $status"
echo "panel_wine: memo line and exit code 0 as expected"
