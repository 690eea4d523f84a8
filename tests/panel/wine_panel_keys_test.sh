#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The Win32 panel's keyboard under Wine, with real key presses (xdotool on
# an Xvfb display): the focus starts on Button1; Tab and Shift+Tab walk all
# eight controls in their order, the memo included; Enter and Escape do
# nothing anywhere (the form has no default or cancel button); 2,000
# presses of Space on "presence" leave 2,000 lines in the memo; and the
# focus comes back to its control when the minimised window is restored.
# The panel runs from a folder of its own beside a stand-in library
# (library_standin.c) that answers yes to everything and records each call,
# so any handler that runs leaves a memo line and a call.
#   wine_panel_keys_test.sh I2CPanel.exe STANDIN.dll panel_memo_reader.exe WINE-RUN PREFIX ARCH
set -euo pipefail
panel=$1
standin=$2
reader=$3
wine_run=("${@:4}")  # wine-run.sh PREFIX ARCH
# shellcheck source=wine_panel_common.sh
. "$(dirname "$0")/wine_panel_common.sh" "$0" "$@"

mkdir "$work/panel"
cp "$panel" "$work/panel/I2CPanel.exe"
cp "$standin" "$work/panel/MOZAVIN_I2C_USB.dll"
calls=$work/panel/calls.txt

start_panel "$work/panel/I2CPanel.exe"
xdotool windowactivate --sync "$window"

# The focus order, each control as the reader names it (class, left,top),
# and the keys pressed on it that must do nothing: those that a dialog turns
# into IDOK and IDCANCEL (Ctrl+Break too). In the memo Enter starts a new
# line, as an operator may type there.
names=(Button1 Button2 Button3 Memo1 Button4 Edit1 ListBox1 ListBox2)
places=("Button 32,56" "Button 128,56" "Button 328,56" "Edit 40,120" "Button 424,112" "Edit 424,56"
        "ListBox 232,80" "ListBox 264,80")
dialog_keys="Return Escape ctrl+Break"
idle_keys=("$dialog_keys" "$dialog_keys" "$dialog_keys" "Escape ctrl+Break" "$dialog_keys" "$dialog_keys"
           "$dialog_keys" "$dialog_keys")

# Waits until the control $1 (an index into the order) has the focus. The
# panel takes the keys in order, so this also waits for every key before.
expect_focus() {
  local focus=
  for _ in $(seq 50); do
    focus=$("${wine_run[@]}" "$reader" focus | tr -d '\r') ||
      fail "the panel's window has gone (focus on ${names[$1]} expected)"
    [ "$focus" = "${places[$1]}" ] && return 0
    sleep 0.1
  done
  fail "the focus is on [$focus], not on ${names[$1]} (${places[$1]})"
}

# Nothing shown and nothing called so far.
expect_untouched() {
  read_memo "$work/memo" || fail "the panel's window has gone $1"
  [ -s "$work/memo" ] && fail "$1 the memo holds [$(od -An -c "$work/memo" | head -n 2 | tr -s ' ')]"
  [ -s "$calls" ] && fail "$1 the panel called $(tr '\n' ' ' <"$calls")"
  return 0
}

expect_focus 0  # first focus: Button1

for i in "${!names[@]}"; do
  # shellcheck disable=SC2086  # one argument per key
  xdotool key ${idle_keys[$i]} Tab
  expect_focus $(((i + 1) % ${#names[@]}))
  expect_untouched "after ${idle_keys[$i]} on ${names[$i]}:"
done
for ((i = ${#names[@]} - 1; i >= 0; i--)); do
  xdotool key shift+Tab
  expect_focus "$i"
done
expect_untouched "after Shift+Tab through the controls:"

# Past the edit control's default limit of 30,000 characters (16 bytes a line).
lines=2000
xdotool key --delay 0 --repeat "$lines" space
# Each press runs its handler to the end, the memo line included, before
# the panel takes the next message: once the last call is recorded, the
# memo is complete.
for _ in $(seq 600); do
  [ -f "$calls" ] && [ "$(wc -l <"$calls")" -ge "$lines" ] && break
  sleep 0.1
done
read_memo "$work/memo" || fail "the panel's window has gone during the presses"
for _ in $(seq "$lines"); do printf 'carte pr\xe9sente\r\n'; done >"$work/expected"
present=$(grep -c '^I2C_USB_Present$' "$calls" || true)
cmp -s "$work/memo" "$work/expected" ||
  fail "after $lines presses of Space on presence ($present calls of I2C_USB_Present) the memo holds" \
       "$(wc -c <"$work/memo") bytes, $(grep -c $'\r' "$work/memo" || true) lines, not $lines lines \"carte présente\""
if [ "$present" -ne "$lines" ] || [ "$(wc -l <"$calls")" -ne "$lines" ]; then
  fail "after $lines presses of Space the panel called: $(sort "$calls" | uniq -c | tr -s ' \n' ' ')"
fi

# Back from a minimised window, the focus is where the operator left it.
xdotool key Tab Tab Tab Tab Tab
expect_focus 5
xdotool windowminimize --sync "$window"
xdotool windowactivate --sync "$window"
expect_focus 5

close_panel
[ "$(tail -n 2 "$calls" | tr '\n' ' ')" = "I2C_USB_Opened I2C_USB_Close " ] ||
  fail "closing the window called: $(tail -n 2 "$calls" | tr '\n' ' ')"
echo "panel_wine_keys: focus order, idle Enter and Escape, $lines memo lines as expected"
