#!/usr/bin/env bash
# The main job: builds everything and starts the test panel, I2CPanel, on
# this desktop. When no adapter is attached and /dev/uhid can be used (as
# root, with the uhid module), a simulated adapter is started first
# (i2c-usb-sim: EEPROM at 0xA0, I/O expander at 0x4E, temperature sensor at
# 0x90) and stopped again when the panel closes. Otherwise the panel runs as
# it is, and "presence" logs "carte non présente" until an adapter is
# plugged in. Without a display, the console probe runs in the panel's
# place. I2C_USB_BUILD names the build directory (default build).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${I2C_USB_BUILD:-$root/build}
"$root/scripts/install-deps.sh" core desktop
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build" -j "$(nproc)"

adapter_attached() {
  grep -qs '^HID_ID=0003:00000451:00003411$' /sys/class/hidraw/*/device/uevent
}

uhid_usable() {
  [ -c /dev/uhid ] && (exec 3<>/dev/uhid) 2>/dev/null
}

sim_pid=
stop_sim() {
  if [ -n "$sim_pid" ]; then
    kill -TERM "$sim_pid" 2>/dev/null || true
    wait "$sim_pid" 2>/dev/null || true
  fi
  if [ -n "${listing:-}" ]; then rm -f "$listing"; fi
}
trap stop_sim EXIT

if ! adapter_attached && uhid_usable; then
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
    echo "run.sh: simulated adapter: $(grep '^device ' "$listing")"
  else
    echo "run.sh: the simulated adapter did not start; the panel runs without it" >&2
    stop_sim
    sim_pid=
  fi
fi

if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  echo "run.sh: no display for the panel; looking for the adapter from the console instead" >&2
  "$build/bin/i2c-usb-probe"
else
  "$build/bin/I2CPanel"
fi
