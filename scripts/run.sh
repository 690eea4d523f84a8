#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The main job: starts the test panel, I2CPanel, on this desktop, after
# installing the packages it needs and building only what it runs.
#   scripts/run.sh [-v]
# When no adapter is attached, a simulated one stands in with the standard
# chips (7-bit addresses: EEPROM at 0x50, I/O expander at 0x27, temperature
# sensor at 0x48; the panel's address byte for the expander is 0x4E): where
# /dev/uhid can be used (as root, with the uhid module) i2c-usb-sim makes it
# a HID device of the system, stopped again when the panel closes;
# elsewhere the library's built-in simulated adapter is used
# (MOZAVIN_I2C_USB_DEVICE=simulated), in the panel's own process. Either
# way "presence" logs "carte présente". Without a display, the console probe
# looks for the adapter instead.
# The installation and the build are quiet, their output kept in a log that
# is shown if they fail; -v shows it as it comes. I2C_USB_BUILD names the
# build directory (default build).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${I2C_USB_BUILD:-$root/build}
verbose=false
case "${1:-}" in
  -v | --verbose) verbose=true ;;
  "") ;;
  *)
    echo "usage: scripts/run.sh [-v]" >&2
    exit 2
    ;;
esac

say() { echo "run.sh: $*" >&2; }

# Runs a step of the preparation; quiet unless -v, its output shown if it fails.
log=$(mktemp)
prepare() {
  if $verbose; then
    "$@"
  elif ! "$@" >>"$log" 2>&1; then
    cat "$log" >&2
    say "failed: $*"
    exit 1
  fi
}

# Every HID device, also one the kernel driver holds, which has no hidraw
# node.
adapter_attached() {
  grep -qs '^HID_ID=0003:00000451:00003411$' /sys/bus/hid/devices/*/uevent
}

uhid_usable() {
  [ -c /dev/uhid ] && (exec 3<>/dev/uhid) 2>/dev/null
}

sim_pid=
listing=
stop_sim() {
  if [ -n "$sim_pid" ]; then
    kill -TERM "$sim_pid" 2>/dev/null || true
    wait "$sim_pid" 2>/dev/null || true
  fi
  sim_pid=
}
trap 'stop_sim; rm -f "$log" ${listing:+"$listing"}' EXIT

display=false
[ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && display=true
simulate=false
if ! adapter_attached && uhid_usable; then simulate=true; fi

# What this run starts, and nothing else.
targets=()
if $display; then targets+=(I2CPanel); else targets+=(i2c-usb-probe); fi
if $simulate; then targets+=(i2c-usb-sim); fi

prepare "$root/scripts/install-deps.sh" core desktop
prepare cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
prepare cmake --build "$build" -j "$(nproc)" --target "${targets[@]}"

if $simulate; then
  listing=$(mktemp)
  "$build/bin/i2c-usb-sim" >"$listing" &
  sim_pid=$!
  # It prints "ready" once its hidraw node exists.
  for _ in $(seq 100); do
    grep -qx ready "$listing" && break
    kill -0 "$sim_pid" 2>/dev/null || break
    sleep 0.1
  done
  if grep -qx ready "$listing"; then
    say "simulated adapter: $(grep '^device ' "$listing")"
  else
    say "the simulated adapter did not start; going on without it"
    stop_sim
  fi
fi

if [ -z "$sim_pid" ] && ! adapter_attached; then
  say "no adapter: the library's built-in simulated adapter stands in (MOZAVIN_I2C_USB_DEVICE=simulated)"
  export MOZAVIN_I2C_USB_DEVICE=simulated
fi

if $display; then
  "$build/bin/I2CPanel"
else
  say "no display for the panel; looking for the adapter from the console instead"
  "$build/bin/i2c-usb-probe"
fi
