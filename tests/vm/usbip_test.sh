#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The adapter on another machine, reached over USB/IP: a USB gadget adapter
# exported by usbipd (usbip bind) and attached again (usbip attach) comes
# back on vhci-hcd with its serial number, and the tool, the library, the
# Python module and the kernel driver work on it unchanged; usbip detach is
# an unplug.
#
# Usage: usbip_test.sh [--two-machines] BIN_DIR LIB_DIR [HID_MOZAVIN_KO]
#   On the host it boots the test VM (tests/vm/vm-run, with the gadget and
#   usbip modules) and runs itself there beside one simulated adapter on a
#   USB gadget, exporting and attaching over the VM's loopback. With
#   --two-machines, two VMs joined by a QEMU socket network: one exports
#   the adapter, the other attaches it and runs the checks; they meet
#   through files in a shared directory. Needs usbip (scripts/deps/vm.txt).
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
role=one-machine
case ${1:-} in
  --two-machines) role=two-machines; shift ;;
  --role=*) role=${1#--role=}; shift ;;
esac
[ $# -ge 2 ] || { echo "usage: usbip_test.sh [--two-machines] BIN_DIR LIB_DIR [HID_MOZAVIN_KO]" >&2; exit 2; }
bin=$1 lib=$2 module=${3:-}
vm_run=$repo/tests/vm/vm-run
with_sim=$repo/tests/vm/with-sim

case $role in
  one-machine)
    command -v usbip >/dev/null || { echo "usbip is missing (see scripts/deps/vm.txt)" >&2; exit 1; }
    export I2C_USB_SIM=$bin/i2c-usb-sim I2C_USB_TRANSPORT=gadget I2C_USB_VM_MODULES=usbip
    exec "$vm_run" --timeout 300 -- "$with_sim" --log /tmp/usbip-sim.log --serial REMOTE-1 -- \
      "$0" --role=inside "$@"
    ;;
  two-machines)
    command -v usbip >/dev/null || { echo "usbip is missing (see scripts/deps/vm.txt)" >&2; exit 1; }
    meeting=$(mktemp -d "${TMPDIR:-/tmp}/usbip-meeting.XXXXXX")
    trap 'rm -rf "$meeting"' EXIT
    port=$((20000 + $$ % 20000))
    export I2C_USB_SIM=$bin/i2c-usb-sim I2C_USB_VM_MODULES=usbip MEETING=$meeting
    I2C_USB_TRANSPORT=gadget "$vm_run" --timeout 300 --net "listen:$port" --share "$meeting" -- \
      "$with_sim" --serial REMOTE-1 -- "$0" --role=exporter "$@" >"$meeting/exporter.log" 2>&1 &
    exporter=$!
    # The attaching VM can join the network only once the other one listens.
    for _ in $(seq 600); do [ -e "$meeting/listening" ] && break; sleep 0.1; done
    status=0
    # The user's machine needs usbhid, which comes with the gadget modules.
    I2C_USB_VM_MODULES="usbip gadget" "$vm_run" --timeout 300 --net "connect:$port" --share "$meeting" -- \
      "$0" --role=attacher "$@" || status=$?
    touch "$meeting/done"
    exported=0
    wait "$exporter" || exported=$?
    sed 's/^/exporter: /' "$meeting/exporter.log"
    [ "$exported" -eq 0 ] || { echo "the exporting VM failed ($exported)"; status=1; }
    exit "$status"
    ;;
esac

# shellcheck source=../support/check.sh
. "$repo/tests/support/check.sh"

# check_match WHAT REGEX ACTUAL
check_match() {
  if [[ $3 =~ $2 ]]; then
    check_report "ok: $1"
  else
    check_report "FAILED: $1: expected /$2/, got [$3]"
    failures=$((failures + 1))
  fi
}
tool=$bin/i2c-usb
export MOZAVIN_I2C_USB_MESSAGES=stderr PYTHONPATH=$repo/bindings/python PYTHONDONTWRITEBYTECODE=1
export MOZAVIN_I2C_USB_LIBRARY=$lib/libMOZAVIN_I2C_USB.so

# The hidraw node of the HID device whose USB path is $1.
node_at() {
  local uevent
  for uevent in /sys/class/hidraw/hidraw*/device/uevent; do
    if grep -qx "HID_PHYS=$1" "$uevent" 2>/dev/null; then
      local dir=${uevent%/device/uevent}
      [ -c "/dev/${dir##*/}" ] && echo "/dev/${dir##*/}" && return 0
    fi
  done
  return 1
}

# The machine with the adapter: offers it for export (it leaves this
# machine's HID stack for usbip-host); its bus id goes to busid.
export_adapter() {
  local node
  node=$(awk '{print $4}' "$I2C_USB_SIM_DEVICES")
  # The USB device the hidraw node hangs on: .../usb1/1-1/1-1:1.0/0003:...
  busid=$(basename "$(readlink -f "/sys/class/hidraw/${node#/dev/}/device/../..")")
  usbipd -4 -D
  check "usbipd listens" 0 "$(wait_for 10 usbip list -r 127.0.0.1; echo $?)"
  check "the adapter is offered for export" 0 "$(usbip list -l | grep -q "busid $busid (0451:3411)"; echo $?)"
  usbip bind -b "$busid" >/dev/null 2>&1
  check "bound for export, the adapter leaves this machine's HID stack" 0 \
    "$(wait_for 10 sh -c "! [ -e $node ]"; echo $?)"
  check "usbip-host holds it" usbip-host "$(basename "$(readlink "/sys/bus/usb/devices/$busid/driver")")"
}

# Gives the adapter back to this machine: usbip-host lets it go to usbhid.
take_back() {
  usbip unbind -b "$1" >/dev/null 2>&1
  check "unbound, it is a local adapter again" 0 "$(wait_for 15 node_at "usb-dummy_hcd.0-1/input0"; echo $?)"
  check "and works" 0x3c "$("$tool" get 0x27 2>&1)"
  pkill -x usbipd
}

# The user's machine: attaches the adapter from HOST and uses it.
use_remote() {
  local host=$1 busid=$2 remote_path=usb-vhci_hcd.0-1/input0 node bus watcher watched
  usbip attach -r "$host" -b "$busid" >/tmp/usbip-attach.log 2>&1 || cat /tmp/usbip-attach.log >&2
  check "attached, it comes back through vhci-hcd" 0 "$(wait_for 15 node_at "$remote_path"; echo $?)"
  node=$(node_at "$remote_path")

  check_match "i2c-usb list shows it with its serial number" \
    "^\\* $node  serial \"REMOTE-1\"  usb-path \"${remote_path//./\\.}\"  manufacturer \"Simulated\"  product \"I2C adapter 0451:3411\"" \
    "$("$tool" list | head -n 1)"
  "$tool" -d REMOTE-1 set 0x27 0x5a >/dev/null 2>&1
  check "the tool and the library: a write, then a read" 0x5a "$("$tool" -d REMOTE-1 get 0x27 2>&1)"
  check "the EEPROM over it: 13 bytes written and read back" \
    "0x01 0x02 0x03 0x04 0x05 0x06 0x07 0x08 0x09 0x0a 0x0b 0x0c 0x0d" \
    "$("$tool" set 0x50 0x40 1 2 3 4 5 6 7 8 9 10 11 12 13 >/dev/null 2>&1 && "$tool" get 0x50 0x40 13 2>&1)"
  check "the Python module" 3c "$(/usr/bin/python3 -c '
import mozavin_i2c_usb as i2c
with i2c.Adapter() as adapter:
    adapter.write(0x27, [0x3c])
    print(adapter.read(0x27, 1).hex())' 2>&1)"

  if [ -n "$module" ]; then
    insmod "$module"
    bus=
    # The driver takes the hidraw node away: its bus is under the HID device.
    wait_for 10 sh -c "ls -d /sys/bus/hid/devices/*/i2c-* && ls /dev/i2c-*" &&
      bus=$(basename "$(ls -d /sys/bus/hid/devices/*/i2c-* | head -n 1)")
    check "the kernel driver binds it" 1 "$( [ -n "$bus" ] && echo 1)"
    check "i2cget through the driver" 0x3c "$(i2cget -y "${bus#i2c-}" 0x27 2>&1)"
    rmmod hid_mozavin
  fi

  # usbip detach while the tool watches the sensor: an unplug.
  "$tool" watch --interval 0.02 0x48 0 >/tmp/usbip-watch-out 2>/tmp/usbip-watch-err &
  watcher=$!
  wait_for 10 test -s /tmp/usbip-watch-out
  usbip detach -p 0 >/dev/null 2>&1
  watched=0
  wait "$watcher" || watched=$?
  check "detach stops the tool as an unplug does" "1 adapter unplugged" \
    "$watched $(grep -o 'adapter unplugged' /tmp/usbip-watch-err | head -n 1)"
  check "the node goes" 0 "$(wait_for 10 sh -c "! [ -e $node ]"; echo $?)"
}

case $role in
  inside)
    ip link set lo up
    export_adapter
    use_remote 127.0.0.1 "$busid"
    take_back "$busid"
    ;;
  exporter)
    ip link set lo up
    ip addr add 10.0.9.1/24 dev eth0
    ip link set eth0 up
    touch "$MEETING/listening"
    export_adapter
    echo "$busid" >"$MEETING/exported"
    wait_for 250 test -e "$MEETING/done" || check "the attaching VM finished" finished ""
    take_back "$busid"
    ;;
  attacher)
    ip link set lo up
    ip addr add 10.0.9.2/24 dev eth0
    ip link set eth0 up
    if wait_for 120 test -s "$MEETING/exported"; then
      check "the exporting VM answers over the network" 0 "$(wait_for 20 usbip list -r 10.0.9.1; echo $?)"
      use_remote 10.0.9.1 "$(cat "$MEETING/exported")"
    else
      check "the other VM exported the adapter" exported ""
    fi
    ;;
esac

echo "$failures failed"
[ "$failures" -eq 0 ]
