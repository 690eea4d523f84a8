#!/usr/bin/env bash
# The Windows package, made from the two builds of 30-windows.sh: the
# installer and the zip, then the installer under Wine in the 32-bit build's
# prefix (install, use, uninstall, nothing left); and the tests of the Pascal
# and C# declarations on the Linux build of 10-unit.sh.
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

# The Python wheels that carry the DLLs: win32 with the 32-bit one,
# win_amd64 with the 64-bit one (each checked by its PE machine field).
"$root/packaging/python/build-wheels.sh" "$package/wheels" win32="$root/build-win32" win64="$root/build-win64" >/dev/null
/usr/bin/python3 "$root/packaging/python/check_wheel.py" "$package/wheels"/*.whl

# The packaged 64-bit DLL (stripped) under the 64-bit build's ABI test, from
# a folder of its own, finding the DLL through the search path.
abi64=$(mktemp -d)
trap 'rm -rf "$abi64"' EXIT
cp "$root/build-win64/bin/i2c_windows_abi.exe" "$abi64/"
x64=$package/stage/x64
WINEPATH="Z:${x64//\//\\}" WINEDEBUG=+loaddll \
  "$wine_run" "$root/build-win64/wine-prefix" win64 "$abi64/i2c_windows_abi.exe" > "$abi64/log" 2>&1 ||
  { cat "$abi64/log"; echo "the 64-bit ABI test failed against the packaged DLL" >&2; exit 1; }
grep -qiF 'stage\\x64\\MOZAVIN_I2C_USB.dll' "$abi64/log" ||
  { cat "$abi64/log"; echo "the 64-bit ABI test did not load the packaged DLL" >&2; exit 1; }
echo "ok: the 64-bit ABI test passed against the packaged x64\\MOZAVIN_I2C_USB.dll"
cp "$root/build-win64/bin/i2c_handles_windows_abi.exe" "$abi64/"
WINEPATH="Z:${x64//\//\\}" WINEDEBUG=+loaddll \
  "$wine_run" "$root/build-win64/wine-prefix" win64 "$abi64/i2c_handles_windows_abi.exe" > "$abi64/log" 2>&1 ||
  { cat "$abi64/log"; echo "the 64-bit ABI test of the handle library failed against the packaged DLL" >&2; exit 1; }
grep -qiF 'stage\\x64\\MOZAVIN_I2C_USB_Handles.dll' "$abi64/log" ||
  { cat "$abi64/log"; echo "the 64-bit ABI test did not load the packaged handle library" >&2; exit 1; }
echo "ok: the 64-bit ABI test passed against the packaged x64\\MOZAVIN_I2C_USB_Handles.dll"

# One session for the test; one left running by an earlier step would make
# the start fail.
"$wine_run" "$prefix" win32 --end-session
trap 'rm -rf "$abi64"; "$wine_run" "$prefix" win32 --end-session || true' EXIT
"$wine_run" "$prefix" win32 --start-session
"$root/packaging/windows/wine_install_test.sh" "$wine_run" "$prefix" win32 \
  "$package/$name-setup.exe" "$root/build-win32/bin/i2c_windows_abi.exe" "$package/stage" "$version"

ctest --test-dir "$root/build" -L bindings --no-tests=error --output-on-failure
