#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Regenerates the pictures of the test panel in docs/, each after a working
# session on a simulated adapter with the standard chips: "presence",
# "ouverture", 85 written to the I/O expander (address byte 0x4E, 7-bit
# address 0x27) ("Ecriture") and read back ("Lecture"):
#   docs/panel-linux.png    the Qt panel over the in-process simulated
#                           adapter (tests/panel/panel_screenshot), on Xvfb
#                           with openbox, which gives it a frame
#   docs/panel-windows.png  I2CPanel.exe and MOZAVIN_I2C_USB.dll under Wine,
#                           in a Wine virtual desktop on Xvfb, which gives it
#                           Wine's own frame; the library reaches the adapter
#                           i2c-usb-pipe-sim through the stand-ins for
#                           HID.dll and SetupApi.dll (sim/windows)
#   scripts/screenshots.sh [linux|windows]    (default both)
# Builds in build-panel and build-panel-win32 (I2C_USB_BUILD and
# I2C_USB_WIN32_BUILD name others), only what the pictures need.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
linux=${I2C_USB_BUILD:-$root/build-panel}
windows=${I2C_USB_WIN32_BUILD:-$root/build-panel-win32}
which=${1:-both}
case "$which" in
  linux | windows | both) ;;
  *)
    echo "usage: scripts/screenshots.sh [linux|windows]" >&2
    exit 2
    ;;
esac
"$root/scripts/install-deps.sh"

work=$(mktemp -d)
cleanup() { rm -rf "$work"; }
trap cleanup EXIT

# Every picture is taken on a display of its own.
display_run() { xvfb-run -a -s "-screen 0 1024x768x24" "$@"; }

linux_picture() {
  cmake -S "$root" -B "$linux" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$linux" --target panel_screenshot >/dev/null
  cat >"$work/linux.sh" <<'SHOOT'
set -euo pipefail
program=$1 picture=$2 work=$3
openbox --sm-disable >/dev/null 2>&1 &
wm=$!
# The window manager first, so that the panel's window gets its frame.
sleep 1
"$program" >"$work/panel.out" &
panel=$!
trap 'kill "$panel" "$wm" 2>/dev/null || true' EXIT
# The panel says "ready" once its session is done.
for _ in $(seq 300); do
  grep -qx ready "$work/panel.out" && break
  kill -0 "$panel" 2>/dev/null || break
  sleep 0.1
done
grep -qx ready "$work/panel.out" || { echo "the panel's session did not end" >&2; exit 1; }
window=$(timeout 30 xdotool search --sync --onlyvisible --name '^USB VERS I2C$' | head -n 1)
sleep 1
import -frame -window "$window" "$picture"
SHOOT
  display_run bash "$work/linux.sh" "$linux/bin/panel_screenshot" "$root/docs/panel-linux.png" "$work"
  echo "docs/panel-linux.png written"
}

windows_picture() {
  cmake -S "$root" -B "$windows" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchains/mingw-i686.cmake" >/dev/null
  cmake --build "$windows" --target I2CPanel MOZAVIN_I2C_USB i2c-usb-pipe-sim i2c_hid_standin \
    i2c_setupapi_standin panel_text_fit_test >/dev/null
  local prefix=$windows/wine-prefix-screenshots
  local wine_run=("$root/cmake/toolchains/wine-run.sh" "$prefix" win32)
  "${wine_run[@]}" --end-session >/dev/null 2>&1 || true
  # The stand-ins in the prefix's system directory, for I2CPanel.exe only.
  sh "$root/sim/windows/install_standins.sh" "${wine_run[0]}" "$prefix" win32 \
    "$windows/bin/standins/hid.dll" "$windows/bin/standins/setupapi.dll" I2CPanel.exe
  # Wine draws the caption buttons with Marlett, which it does not find in
  # fonts-wine's folder by itself. The panel's own font ("MS Sans Serif")
  # comes with the panel, as installed: a new prefix lacks it.
  cp /usr/share/wine/fonts/marlett.ttf "$prefix/drive_c/windows/Fonts/"
  # The texts fit their controls in the panel's font, in this prefix.
  "${wine_run[@]}" "$windows/bin/panel_text_fit_test.exe" >"$work/fit.log" 2>&1 ||
    { cat "$work/fit.log" >&2; echo "the panel's texts do not fit their controls" >&2; exit 1; }

  cat >"$work/windows.sh" <<'SHOOT'
set -euo pipefail
work=$1
shift
# Wine's session on this display (a server left from the set-up has none),
# ended with the script.
"$@" --end-session >/dev/null 2>&1 || true
"$@" --start-session
trap '"$@" --end-session >/dev/null 2>&1 || true' EXIT
"$@" "$work/i2c-usb-pipe-sim.exe" >"$work/sim.out" &
for _ in $(seq 100); do
  grep -q '^ready ' "$work/sim.out" && break
  sleep 0.1
done
grep -q '^ready ' "$work/sim.out" || { echo "the simulated adapter did not start" >&2; exit 1; }
export STANDIN_INTERFACES='\\.\pipe\i2c-usb-sim'
"$@" explorer /desktop=I2CPanel,800x600 "$work/I2CPanel.exe" &
desktop=$(timeout 60 xdotool search --sync --name '^I2CPanel - Wine desktop$' | head -n 1)
sleep 3
# The window stands at 222,146 of the desktop; its client area is 4 pixels
# in and under a 19-pixel caption. A control is clicked at its centre.
click() { xdotool mousemove --window "$desktop" $((226 + $1)) $((169 + $2)) click 1; sleep 0.5; }
click 64 72    # presence
click 164 72   # ouverture
click 456 66   # the edit box: "Edit1" becomes 85
xdotool key End BackSpace BackSpace BackSpace BackSpace BackSpace
xdotool type 85
click 460 128  # Ecriture
click 356 72   # Lecture
xdotool mousemove --window "$desktop" 700 560
sleep 1
import -window "$desktop" "$work/desktop.png"
SHOOT
  # The program beside its DLL, as installed.
  cp "$windows/bin/I2CPanel.exe" "$windows/bin/sserife.fon" "$windows/bin/MOZAVIN_I2C_USB.dll" \
    "$windows/bin/i2c-usb-pipe-sim.exe" "$work/"
  display_run bash "$work/windows.sh" "$work" "${wine_run[@]}"
  /usr/bin/convert "$work/desktop.png" -crop 544x375+222+146 +repage "$root/docs/panel-windows.png"
  echo "docs/panel-windows.png written"
}

[ "$which" = windows ] || linux_picture
[ "$which" = linux ] || windows_picture
