#!/usr/bin/env bash
# Regenerates the pictures of the test panel in docs/, each after one press
# on "presence" with no adapter attached:
#   docs/panel-linux.png    the Qt panel, offscreen (the client area only)
#   docs/panel-windows.png  the Win32 panel under Wine, in a Wine virtual
#                           desktop on Xvfb, which gives it Wine's own frame
# Builds in build-panel and build-panel-win32.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
linux=$root/build-panel
windows=$root/build-panel-win32
"$root/scripts/install-deps.sh"

cmake -S "$root" -B "$linux" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$linux" --target panel_screenshot
QT_QPA_PLATFORM=offscreen "$linux/bin/panel_screenshot" "$root/docs/panel-linux.png"

cmake -S "$root" -B "$windows" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchains/mingw-i686.cmake" >/dev/null
cmake --build "$windows" --target I2CPanel
prefix=$windows/wine-prefix-screenshots
wine_run=("$root/cmake/toolchains/wine-run.sh" "$prefix" win32)
"${wine_run[@]}" --end-session >/dev/null 2>&1 || true
"${wine_run[@]}" --start-session
# Wine draws the caption buttons with Marlett; the panel's font is the
# bitmap "MS Sans Serif" of sserife.fon. Wine finds neither in fonts-wine's
# folder by itself.
cp /usr/share/wine/fonts/marlett.ttf /usr/share/wine/fonts/sserife.fon "$prefix/drive_c/windows/Fonts/"

work=$(mktemp -d)
trap 'rm -rf "$work"; "${wine_run[@]}" --end-session >/dev/null 2>&1 || true' EXIT
cat >"$work/shoot.sh" <<'SHOOT'
set -euo pipefail
work=$1
shift
"$@" explorer /desktop=I2CPanel,800x600 "$work/I2CPanel.exe" &
panel=$!
desktop=$(timeout 60 xdotool search --sync --name '^I2CPanel - Wine desktop$' | head -n 1)
sleep 3
# Button1's centre: the window at 222,146, its client area 4 pixels in and
# under a 19-pixel caption (4 + 19 + 4 = 375 - 348).
xdotool mousemove --window "$desktop" $((222 + 4 + 32 + 32)) $((146 + 23 + 56 + 16)) click 1
xdotool mousemove --window "$desktop" 700 560
sleep 1
import -window "$desktop" "$work/desktop.png"
kill "$panel" 2>/dev/null || true
SHOOT
# The program beside its DLL, as installed.
cp "$windows/bin/I2CPanel.exe" "$windows/bin/MOZAVIN_I2C_USB.dll" "$work/"
xvfb-run -a -s "-screen 0 1024x768x24" bash "$work/shoot.sh" "$work" "${wine_run[@]}"
/usr/bin/convert "$work/desktop.png" -crop 544x375+222+146 +repage "$root/docs/panel-windows.png"
echo "docs/panel-linux.png and docs/panel-windows.png written"
