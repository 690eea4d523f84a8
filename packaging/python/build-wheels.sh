#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds wheels of the Python package that carry the library and the handle
# library, each from a build of this tree, with Debian's Python, setuptools
# and wheel, offline (packages python3-setuptools and python3-wheel;
# binutils, and for the Windows wheels mingw-w64's binutils, to strip the
# libraries).
#
# Usage: build-wheels.sh OUT PLATFORM=BUILD...
#   OUT       the folder the wheels are written to
#   PLATFORM  linux  BUILD/lib/libMOZAVIN_I2C_USB.so and
#                    libMOZAVIN_I2C_USB_Handles.so (x86_64), tagged
#                    manylinux_X_Y_x86_64 by this system's glibc X.Y
#             win32  BUILD/bin/MOZAVIN_I2C_USB.dll and
#                    MOZAVIN_I2C_USB_Handles.dll (32-bit), tagged win32
#             win64  the same DLLs (64-bit), tagged win_amd64
# Each wheel is py3-none-TAG: the package reaches the library through
# ctypes, so any Python 3.8 or later of the platform takes it. Prints the
# path of each wheel made. A BUILD that is a configured build tree gets its
# two libraries built first (a tree that scripts/run.sh made holds only the
# panel's).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
[ $# -ge 2 ] || { echo "usage: build-wheels.sh OUT PLATFORM=BUILD..." >&2; exit 2; }
out=$(mkdir -p "$1" && cd "$1" && pwd)
shift
python=/usr/bin/python3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The libraries of one platform, their strip program, and the wheel's tag.
describe() {
  case $1 in
    linux)
      libraries=("$2/lib/libMOZAVIN_I2C_USB.so" "$2/lib/libMOZAVIN_I2C_USB_Handles.so") strip=strip
      local glibc
      glibc=$(getconf GNU_LIBC_VERSION | sed -n 's/^glibc \([0-9]*\)\.\([0-9]*\).*/\1_\2/p')
      [ -n "$glibc" ] || { echo "build-wheels.sh: this system's C library is not glibc" >&2; exit 1; }
      tag=manylinux_${glibc}_x86_64 ;;
    win32) libraries=("$2/bin/MOZAVIN_I2C_USB.dll" "$2/bin/MOZAVIN_I2C_USB_Handles.dll")
      strip=i686-w64-mingw32-strip tag=win32 ;;
    win64) libraries=("$2/bin/MOZAVIN_I2C_USB.dll" "$2/bin/MOZAVIN_I2C_USB_Handles.dll")
      strip=x86_64-w64-mingw32-strip tag=win_amd64 ;;
    *) echo "build-wheels.sh: unknown platform '$1': linux, win32 or win64" >&2; exit 2 ;;
  esac
  if [ -f "$2/CMakeCache.txt" ]; then
    cmake --build "$2" --target MOZAVIN_I2C_USB MOZAVIN_I2C_USB_Handles >"$work/libraries-$1.log" 2>&1 ||
      { cat "$work/libraries-$1.log" >&2; echo "build-wheels.sh: the libraries of $2 failed to build" >&2; exit 1; }
  fi
  for library in "${libraries[@]}"; do
    [ -f "$library" ] || {
      echo "build-wheels.sh: $library is not built, and $2 is no build tree to build it in" \
        "(first: cmake --preset plain -B $2, or the win32 or win64 preset)" >&2
      exit 1
    }
  done
}

for request in "$@"; do
  platform=${request%%=*} build=${request#*=}
  [ "$platform" != "$request" ] || { echo "build-wheels.sh: '$request' is not PLATFORM=BUILD" >&2; exit 2; }
  describe "$platform" "$build"
  stage=$work/$platform
  mkdir -p "$stage"
  (cd "$repo/bindings/python" && find . -type f ! -path '*__pycache__*' ! -name '*.pyc' \
    ! -path './build/*' ! -path '*.egg-info/*' -exec cp --parents {} "$stage" \;)
  for library in "${libraries[@]}"; do
    "$strip" --strip-unneeded -o "$stage/mozavin_i2c_usb/${library##*/}" "$library"
    # The library's architecture must be the tag's, or the wheel would
    # install where it cannot load.
    "$python" "$here/check_wheel.py" --library "$tag" "$stage/mozavin_i2c_usb/${library##*/}"
    # A manylinux wheel may lean on the system's C and C++ runtimes only.
    if [ "$platform" = linux ]; then
      for needed in $(readelf -d "$library" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
        case $needed in
          libc.so.6 | libm.so.6 | libstdc++.so.6 | libgcc_s.so.1 | libpthread.so.0 | libdl.so.2 | librt.so.1) ;;
          *) echo "build-wheels.sh: $library needs $needed, which a manylinux system need not have" >&2; exit 1 ;;
        esac
      done
    fi
  done
  printf '[bdist_wheel]\npython_tag = py3\nplat_name = %s\n' "$tag" >"$stage/setup.cfg"
  # The package's build backend, called as pip calls it without build
  # isolation: no network, no pip.
  mkdir "$work/wheels-$platform"
  (cd "$stage" && PYTHONDONTWRITEBYTECODE=1 "$python" -c \
    'import sys; from setuptools import build_meta; build_meta.build_wheel(sys.argv[1])' \
    "$work/wheels-$platform" >"$work/build-$platform.log" 2>&1) ||
    { cat "$work/build-$platform.log" >&2; echo "build-wheels.sh: the $platform wheel failed" >&2; exit 1; }
  wheel=$(echo "$work/wheels-$platform"/*.whl)
  "$python" "$here/check_wheel.py" "$wheel" >/dev/null
  mv "$wheel" "$out/"
  echo "$out/${wheel##*/}"
done
