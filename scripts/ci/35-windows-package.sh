#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The Windows package, made from the two builds of 30-windows.sh: the
# installer and the zip; in the 64-bit build's prefix the packaged 64-bit
# DLL, and the installer as on 64-bit Windows (its folder, its registry
# view, the 64-bit i2c-usb.exe); then the installer under Wine in the 32-bit
# build's prefix (install, PATH, install again elsewhere, use, uninstall,
# nothing left).
set -euo pipefail
root=${I2C_USB_ROOT:?}
wine_run=$root/cmake/toolchains/wine-run.sh
package=$root/build-windows-package
prefix=$root/build-win32/wine-prefix

"$root/packaging/windows/make-package.sh" "$root/build-win32" "$root/build-win64" "$package"
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$root/build-win32/CMakeCache.txt")
name=MOZAVIN_I2C_USB-$version

# The zip holds the installer's tree, in a folder named after the release.
diff <(cd "$package/stage" && find . -type f | sed "s|^\.|$name|" | LC_ALL=C sort) \
  <(zip -sf "$package/$name-windows.zip" | sed -n 's/^  \(.*[^/]\)$/\1/p' | LC_ALL=C sort) ||
  { echo "the zip's files differ from the installer's tree" >&2; exit 1; }

# The package carries its licence, and the licence of the font it takes from Wine.
if ! grep -q '^MIT License' "$package/stage/LICENSE.txt" || ! grep -q 'sserife.fon' "$package/stage/LICENSE.txt" ||
  ! grep -q 'LESSER GENERAL PUBLIC LICENSE' "$package/stage/LICENSE-LGPL-2.1.txt"; then
  echo "the package lacks its licence texts" >&2
  exit 1
fi

# The Python wheels that carry the DLLs: win32 with the 32-bit one,
# win_amd64 with the 64-bit one (each checked by its PE machine field).
"$root/packaging/python/build-wheels.sh" "$package/wheels" win32="$root/build-win32" win64="$root/build-win64" >/dev/null
/usr/bin/python3 "$root/packaging/python/check_wheel.py" "$package/wheels"/*.whl

fail() {
  echo "FAILED: $*" >&2
  exit 1
}
setup=$package/$name-setup.exe
prefix64=$root/build-win64/wine-prefix
work=$(mktemp -d)
# One session per prefix; one left running by an earlier step would make
# the start fail.
end_sessions() {
  "$wine_run" "$prefix64" win64 --end-session || true
  "$wine_run" "$prefix" win32 --end-session || true
  rm -rf "$work"
}
trap end_sessions EXIT
"$wine_run" "$prefix64" win64 --end-session
"$wine_run" "$prefix64" win64 --start-session
wine64() { WINEDLLOVERRIDES=winemenubuilder.exe=d "$wine_run" "$prefix64" win64 "$@"; }

# The packaged 64-bit DLL (stripped) under the 64-bit build's ABI test, from
# a folder of its own, finding the DLL through the search path.
cp "$root/build-win64/bin/i2c_windows_abi.exe" "$work/"
x64=$package/stage/x64
WINEPATH="Z:${x64//\//\\}" WINEDEBUG=+loaddll wine64 "$work/i2c_windows_abi.exe" > "$work/abi.log" 2>&1 ||
  { cat "$work/abi.log"; fail "the 64-bit ABI test failed against the packaged DLL"; }
grep -qiF 'stage\\x64\\MOZAVIN_I2C_USB.dll' "$work/abi.log" ||
  { cat "$work/abi.log"; fail "the 64-bit ABI test did not load the packaged DLL"; }
echo "ok: the 64-bit ABI test passed against the packaged x64\\MOZAVIN_I2C_USB.dll"
cp "$root/build-win64/bin/i2c_handles_windows_abi.exe" "$work/"
WINEPATH="Z:${x64//\//\\}" WINEDEBUG=+loaddll wine64 "$work/i2c_handles_windows_abi.exe" > "$work/abi.log" 2>&1 ||
  { cat "$work/abi.log"; fail "the 64-bit ABI test of the handle library failed against the packaged DLL"; }
grep -qiF 'stage\\x64\\MOZAVIN_I2C_USB_Handles.dll' "$work/abi.log" ||
  { cat "$work/abi.log"; fail "the 64-bit ABI test did not load the packaged handle library"; }
echo "ok: the 64-bit ABI test passed against the packaged x64\\MOZAVIN_I2C_USB_Handles.dll"

# The installer as on 64-bit Windows: a 32-bit program, it installs under
# "Program Files (x86)" and records its folder in the 32-bit registry view,
# where the Python module looks; there x64\i2c-usb.exe runs beside the
# 64-bit DLL.
location64='C:\Program Files (x86)\MOZAVIN_I2C_USB'
folder64="$prefix64/drive_c/Program Files (x86)/MOZAVIN_I2C_USB"
install_dir() {
  wine64 reg query 'HKLM\Software\MOZAVIN_I2C_USB' /v InstallDir "$1" 2>/dev/null | tr -d '\r' |
    sed -n 's/^ *InstallDir *REG_SZ *//p'
}
wine64 "Z:${setup//\//\\}" /S || fail "the silent install in the 64-bit prefix exited $?"
[ "$(install_dir /reg:32)" = "$location64" ] || fail "InstallDir in the 32-bit view: \"$(install_dir /reg:32)\""
[ -z "$(install_dir /reg:64)" ] || fail "InstallDir in the 64-bit view too: $(install_dir /reg:64)"
x86_64-w64-mingw32-objdump -f "$folder64/x64/i2c-usb.exe" | grep -q 'file format pei-x86-64' ||
  fail "x64\\i2c-usb.exe is not a 64-bit program"
tool64() { WINEDEBUG=+loaddll wine64 "$location64\\x64\\i2c-usb.exe" "$@" 2> "$work/tool.log"; }
tool_version=$(tool64 --version | tr -d '\r') || { cat "$work/tool.log"; fail "x64\\i2c-usb.exe --version exited $?"; }
[ "$tool_version" = "i2c-usb $version" ] || fail "x64\\i2c-usb.exe --version printed \"$tool_version\""
# The tool carries its own core: it reads the sensor of the built-in
# simulated adapter without loading a DLL of ours.
sensor=$(MOZAVIN_I2C_USB_DEVICE=simulated tool64 get 0x48 0x00 2 | tr -d '\r') ||
  { cat "$work/tool.log"; fail "x64\\i2c-usb.exe get on the built-in simulated adapter exited $?"; }
[ "$sensor" = "0x19 0x80" ] || fail "x64\\i2c-usb.exe read \"$sensor\" from the simulated sensor"
tool_help=$(tool64 --help) || { cat "$work/tool.log"; fail "x64\\i2c-usb.exe --help exited $?"; }
grep -q '^usage: i2c-usb ' <<< "$tool_help" || fail "x64\\i2c-usb.exe --help printed no usage"
echo "ok: in the 64-bit prefix: installed in $location64, InstallDir in the 32-bit view only," \
  "x64\\i2c-usb.exe printed \"$tool_version\" and its usage and read the simulated sensor"
# The uninstaller goes on from its copy in the temporary folder, which the
# restart removes.
wine64 "$location64\\Uninstall.exe" /S || fail "the silent uninstall in the 64-bit prefix exited $?"
for _ in $(seq 60); do
  [ -e "$folder64" ] || break
  sleep 0.5
done
[ ! -e "$folder64" ] || fail "$location64 is still there after the uninstall"
[ -z "$(install_dir /reg:32)" ] || fail "InstallDir is still there after the uninstall"
wine64 wineboot -r
echo "ok: uninstalled from the 64-bit prefix"
"$wine_run" "$prefix64" win64 --end-session

"$wine_run" "$prefix" win32 --end-session
"$wine_run" "$prefix" win32 --start-session
"$root/packaging/windows/wine_install_test.sh" "$wine_run" "$prefix" win32 \
  "$setup" "$root/build-win32/bin/i2c_windows_abi.exe" "$package/stage" "$version"
