#!/bin/sh
# SPDX-License-Identifier: MIT
# Runs a Windows program of the build under Wine:
#   wine-run.sh PREFIX ARCH PROGRAM [ARG...]
# PREFIX is the build's own Wine prefix, ARCH win32 or win64. The prefix is
# created on first use, once even when tests start in parallel. A test may
# set WINEDEBUG and WINEDLLOVERRIDES; WINEDEBUG defaults to -all.
#
#   wine-run.sh PREFIX ARCH --start-session   creates the prefix if needed and
#                                             keeps one Wine session running
#   wine-run.sh PREFIX ARCH --end-session     ends it and waits for its end
#
# Without a running session every program waits about 3 s for Wine's own
# services, which hold the caller's output open.
set -eu
prefix=$1
arch=$2
shift 2

export WINEPREFIX="$prefix" WINEARCH="$arch"
export WINEDEBUG="${WINEDEBUG:--all}"
wine=wine
[ "$arch" = win64 ] && wine=/usr/lib/wine/wine64

ready="$prefix/.i2c-usb-ready"
if [ ! -f "$ready" ]; then
  mkdir -p "$(dirname "$prefix")"
  (
    flock 9
    if [ ! -f "$ready" ]; then
      # A test's overrides must not shape the prefix itself.
      env -u WINEDLLOVERRIDES "$wine" wineboot -i >/dev/null 2>&1
      # Windows and message boxes need a graphics driver: X when a display is
      # set, else Wine's null driver, whose boxes are real windows that a test
      # can read and dismiss.
      "$wine" reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d x11,null /f >/dev/null 2>&1
      # The registry reaches the prefix's files only when the server ends.
      wineserver -w
      touch "$ready"
    fi
  ) 9>"$prefix.lock"
fi

case "${1:-}" in
  --start-session)
    wineserver -p
    env -u WINEDLLOVERRIDES "$wine" wineboot >/dev/null 2>&1
    ;;
  --end-session)
    wineserver -k || true
    wineserver -w
    ;;
  *)
    exec "$wine" "$@"
    ;;
esac
