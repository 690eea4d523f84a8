#!/bin/sh
# SPDX-License-Identifier: MIT
# Installs the stand-ins for HID.dll and SetupApi.dll into the system
# directory of a Wine prefix kept for them, where the library looks for
# them, and makes Wine load them for the named programs only: Wine's own
# programs in that prefix keep Wine's DLLs.
#   install_standins.sh WINE_RUN PREFIX ARCH HID_DLL SETUPAPI_DLL PROGRAM.exe...
set -eu
wine_run=$1
prefix=$2
arch=$3
hid=$4
setupapi=$5
shift 5

# Creates the prefix if this is its first use.
"$wine_run" "$prefix" "$arch" cmd /c exit 0

# Wine's own, for every program, before the files change...
key='HKCU\Software\Wine\DllOverrides'
"$wine_run" "$prefix" "$arch" reg add "$key" /v hid /d builtin /f >/dev/null
"$wine_run" "$prefix" "$arch" reg add "$key" /v setupapi /d builtin /f >/dev/null

system="$prefix/drive_c/windows/system32"
cp "$hid" "$system/hid.dll"
cp "$setupapi" "$system/setupapi.dll"

# ...and the stand-ins for the named programs.
for program in "$@"; do
  key="HKCU\\Software\\Wine\\AppDefaults\\$program\\DllOverrides"
  "$wine_run" "$prefix" "$arch" reg add "$key" /v hid /d native /f >/dev/null
  "$wine_run" "$prefix" "$arch" reg add "$key" /v setupapi /d native /f >/dev/null
done
