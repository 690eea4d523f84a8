#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The main job: starts the test panel, I2CPanel, on this desktop, after
# installing the packages it needs and building only what it runs.
#   scripts/run.sh [-v]
# When no adapter is attached and /dev/uhid can be used (as root, with the
# uhid module), a simulated adapter is started first (i2c-usb-sim: EEPROM at
# 0xA0, I/O expander at 0x4E, temperature sensor at 0x90) and stopped again
# when the panel closes. Otherwise the panel runs as it is, and "presence"
# logs "carte non présente" until an adapter is plugged in. Without a
# display, the console probe looks for the adapter instead; with neither a
# display nor an adapter there is nothing to show here, and it points to
# scripts/demo.sh, which runs the whole stack in a VM.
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

adapter_attached() {
  grep -qs '^HID_ID=0003:00000451:00003411$' /sys/class/hidraw/*/device/uevent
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
if ! adapter_attached; then
  if uhid_usable; then
    simulate=true
  elif ! $display; then
    say "no display and no adapter: nothing to show on this machine."
    say "scripts/demo.sh shows the whole stack on a simulated adapter in a VM."
    exit 1
  fi
fi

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

if $display; then
  if [ -z "$sim_pid" ] && ! adapter_attached; then
    say "no adapter: \"presence\" will log \"carte non présente\" (scripts/demo.sh shows a simulated one in a VM)"
  fi
  "$build/bin/I2CPanel"
else
  say "no display for the panel; looking for the adapter from the console instead"
  "$build/bin/i2c-usb-probe"
fi
