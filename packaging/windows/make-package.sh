#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The Windows package: one installer (NSIS) and a zip of the same tree, made
# on Linux from the two cross-built trees.
#   packaging/windows/make-package.sh [WIN32_BUILD [WIN64_BUILD [OUTPUT]]]
# Defaults: build-win32, build-win64 and build-windows-package under the
# source tree. A build tree that is missing is configured with its mingw-w64
# toolchain; both are brought up to date. OUTPUT receives
# MOZAVIN_I2C_USB-VERSION-setup.exe, MOZAVIN_I2C_USB-VERSION-windows.zip and
# the staged tree in stage/.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
win32=$(realpath -m "${1:-$root/build-win32}")
win64=$(realpath -m "${2:-$root/build-win64}")
out=$(realpath -m "${3:-$root/build-windows-package}")
jobs=${I2C_USB_JOBS:-$(nproc)}

build() {
  local dir=$1 toolchain=$2
  shift 2
  if [ ! -f "$dir/CMakeCache.txt" ]; then
    cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release --toolchain "$root/cmake/toolchains/$toolchain"
  fi
  cmake --build "$dir" -j "$jobs" --target "$@"
}
build "$win32" mingw-i686.cmake MOZAVIN_I2C_USB MOZAVIN_I2C_USB_Handles i2c-usb I2CPanel
build "$win64" mingw-x86_64.cmake MOZAVIN_I2C_USB MOZAVIN_I2C_USB_Handles i2c-usb

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$win32/CMakeCache.txt")
[ -n "$version" ] || { echo "no project version in $win32/CMakeCache.txt" >&2; exit 1; }
name=MOZAVIN_I2C_USB-$version

stage=$out/stage
rm -rf "$stage" "$out/lists"
mkdir -p "$stage/x64" "$stage/include" "$stage/pascal" "$stage/csharp" "$stage/python" "$out/lists"

# Programs and DLLs without their symbol tables: the exports stay.
put_binary() {
  local strip=$1 from=$2 to=$3
  "$strip" --strip-unneeded -o "$to" "$from"
}
put_binary i686-w64-mingw32-strip "$win32/bin/MOZAVIN_I2C_USB.dll" "$stage/MOZAVIN_I2C_USB.dll"
put_binary i686-w64-mingw32-strip "$win32/bin/I2CPanel.exe" "$stage/I2CPanel.exe"
put_binary i686-w64-mingw32-strip "$win32/bin/i2c-usb.exe" "$stage/i2c-usb.exe"
put_binary x86_64-w64-mingw32-strip "$win64/bin/MOZAVIN_I2C_USB.dll" "$stage/x64/MOZAVIN_I2C_USB.dll"
put_binary x86_64-w64-mingw32-strip "$win64/bin/i2c-usb.exe" "$stage/x64/i2c-usb.exe"
# The panel's font, which the panel takes where the system lacks it.
cp "$win32/bin/sserife.fon" "$stage/"
cp "$win32/lib/libMOZAVIN_I2C_USB.dll.a" "$stage/"
cp "$win64/lib/libMOZAVIN_I2C_USB.dll.a" "$stage/x64/"
# The handle library beside it, in both widths.
put_binary i686-w64-mingw32-strip "$win32/bin/MOZAVIN_I2C_USB_Handles.dll" "$stage/MOZAVIN_I2C_USB_Handles.dll"
put_binary x86_64-w64-mingw32-strip "$win64/bin/MOZAVIN_I2C_USB_Handles.dll" "$stage/x64/MOZAVIN_I2C_USB_Handles.dll"
cp "$win32/lib/libMOZAVIN_I2C_USB_Handles.dll.a" "$stage/"
cp "$win64/lib/libMOZAVIN_I2C_USB_Handles.dll.a" "$stage/x64/"
# Import libraries in Microsoft's format, for Visual C++ and the tool chains
# that take a .lib, written from the .def files; -k gives the 32-bit names
# without their @N, as the DLL exports them.
dlltool=$(command -v llvm-dlltool-14 || command -v llvm-dlltool) ||
  { echo "make-package.sh: llvm-dlltool not found (package llvm-14)" >&2; exit 1; }
"$dlltool" -m i386 -k -d "$root/library/windows/MOZAVIN_I2C_USB_x86.def" -l "$stage/MOZAVIN_I2C_USB.lib"
"$dlltool" -m i386:x86-64 -d "$root/library/windows/MOZAVIN_I2C_USB_x64.def" -l "$stage/x64/MOZAVIN_I2C_USB.lib"
handles=$root/library/handles
"$dlltool" -m i386 -k -d "$handles/windows/MOZAVIN_I2C_USB_Handles_x86.def" -l "$stage/MOZAVIN_I2C_USB_Handles.lib"
"$dlltool" -m i386:x86-64 -d "$handles/windows/MOZAVIN_I2C_USB_Handles_x64.def" -l "$stage/x64/MOZAVIN_I2C_USB_Handles.lib"

# Text files with Windows line ends, for Notepad and the Windows compilers.
put_text() {
  sed 's/\r$//; s/$/\r/' "$1" > "$2"
}
put_text "$root/library/windows/MOZAVIN_I2C_USB_x86.def" "$stage/MOZAVIN_I2C_USB.def"
put_text "$root/library/windows/MOZAVIN_I2C_USB_x64.def" "$stage/x64/MOZAVIN_I2C_USB.def"
put_text "$root/library/MOZAVIN_I2C_USB.h" "$stage/include/MOZAVIN_I2C_USB.h"
put_text "$handles/windows/MOZAVIN_I2C_USB_Handles_x86.def" "$stage/MOZAVIN_I2C_USB_Handles.def"
put_text "$handles/windows/MOZAVIN_I2C_USB_Handles_x64.def" "$stage/x64/MOZAVIN_I2C_USB_Handles.def"
put_text "$handles/MOZAVIN_I2C_USB_Handles.h" "$stage/include/MOZAVIN_I2C_USB_Handles.h"
put_text "$root/bindings/pascal/MOZAVIN_I2C_USB.pas" "$stage/pascal/MOZAVIN_I2C_USB.pas"
put_text "$root/bindings/csharp/MozavinI2CUsb.cs" "$stage/csharp/MozavinI2CUsb.cs"
put_text "$root/bindings/pascal/MOZAVIN_I2C_USB_Handles.pas" "$stage/pascal/MOZAVIN_I2C_USB_Handles.pas"
put_text "$root/bindings/csharp/MozavinI2CUsbHandles.cs" "$stage/csharp/MozavinI2CUsbHandles.cs"
# The Python module, a single file or a package.
python=$root/bindings/python
for entry in mozavin_i2c_usb.py mozavin_i2c_usb; do
  [ -e "$python/$entry" ] || continue
  (cd "$python" && find "$entry" -type f ! -path '*__pycache__*' ! -name '*.pyc') | while read -r file; do
    mkdir -p "$stage/python/$(dirname "$file")"
    put_text "$python/$file" "$stage/python/$file"
  done
done
# The licences: the package's own, with a word on the font it carries from
# Wine, and the font's licence in full.
cat "$root/LICENSE" "$here/LICENSE-font.txt" > "$out/LICENSE.txt"
put_text "$out/LICENSE.txt" "$stage/LICENSE.txt"
rm "$out/LICENSE.txt"
put_text /usr/share/common-licenses/LGPL-2.1 "$stage/LICENSE-LGPL-2.1.txt"
sed "s/@VERSION@/$version/" "$here/README-Windows.txt" > "$out/README.txt"
put_text "$out/README.txt" "$stage/README.txt"
rm "$out/README.txt"

# The JavaScript package and its console page, where they are built
# (bindings/js/install.sh); the page needs a server on 127.0.0.1, such as
# js\bin\serve-console.js under Node.js.
js=$root/bindings/js
if [ -f "$js/dist/console/index.html" ]; then
  mkdir -p "$stage/js/bin"
  cp -r "$js/dist" "$js/package.json" "$stage/js/"
  cp "$js/bin/serve-console.js" "$stage/js/bin/"
fi

# The installer's lists: every file of the tree, and for the uninstaller
# every file again, then the folders, deepest first.
windows_path() { echo "${1//\//\\}"; }
(
  cd "$stage"
  find . -type d | sort | while read -r dir; do
    rel=${dir#.}
    echo "SetOutPath \"\$INSTDIR$(windows_path "$rel")\""
    find "$dir" -maxdepth 1 -type f | sort | while read -r file; do
      echo "File \"$stage/${file#./}\""
    done
  done
  # The files go in while $INSTDIR is the current folder, so that the
  # uninstaller can be written there.
  echo "SetOutPath \"\$INSTDIR\""
) > "$out/lists/install-files.nsh"
(
  cd "$stage"
  find . -type f | sort | while read -r file; do
    echo "Delete \"\$INSTDIR\\$(windows_path "${file#./}")\""
  done
  find . -mindepth 1 -type d | sort -r | while read -r dir; do
    echo "RMDir \"\$INSTDIR\\$(windows_path "${dir#./}")\""
  done
) > "$out/lists/uninstall-files.nsh"

size_kb=$(du -sk "$stage" | cut -f1)
setup=$out/$name-setup.exe
makensis -V2 -DVERSION="$version" -DSTAGE="$stage" -DLISTS="$out/lists" -DOUTFILE="$setup" \
  -DSIZE_KB="$size_kb" "$here/MOZAVIN_I2C_USB.nsi"

# The zip holds the tree in a folder named after the release.
zip_file=$out/$name-windows.zip
rm -rf "${zip_file:?}" "$out/$name"
cp -r "$stage" "$out/$name"
(cd "$out" && zip -q -r -X "$zip_file" "$name")
rm -rf "${out:?}/$name"

echo "$setup ($(du -k "$setup" | cut -f1) KiB)"
echo "$zip_file ($(du -k "$zip_file" | cut -f1) KiB)"
