#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The bash completion of i2c-usb: what it offers after the words typed. A
# stand-in i2c-usb on PATH prints the adapter list that -d completes from.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cat >"$work/i2c-usb" <<'LIST'
#!/bin/sh
printf '%s\n' '  /dev/hidraw0  serial "S1"  usb-path "usb-0000:00:14.0-1/input0"  product "I2C bridge"' \
  '* /dev/hidraw3  usb-path "i2c-usb-sim/1"  name "Simulated I2C adapter 0451:3411"  via /dev/i2c-7 (kernel driver)' \
  '* the adapter used when none is chosen'
LIST
chmod +x "$work/i2c-usb"
PATH=$work:$PATH
# shellcheck source=/dev/null
source "$here/../../tools/i2c-usb/i2c-usb.bash"

failures=0
# offers "WORDS TYPED" "EXPECTED": the last word is the one being completed.
offers() {
  read -r -a COMP_WORDS <<<"$1"
  [[ $1 == *" " ]] && COMP_WORDS+=("")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  _i2c_usb
  local got="${COMPREPLY[*]}"
  if [ "$got" = "$2" ]; then
    echo "ok   '$1'"
  else
    echo "FAIL '$1': got '$got', wanted '$2'"
    failures=$((failures + 1))
  fi
}

offers "i2c-usb d" "detect dump"
offers "i2c-usb " "detect get set dump transfer watch replay capture-to-sr list help"
offers "i2c-usb --v" "--verbose --version"
offers "i2c-usb -" "-d --device --timeout -v --verbose -y --yes -f --force -h --help --version -V"
offers "i2c-usb help " "detect get set dump transfer watch replay capture-to-sr list"
offers "i2c-usb help w" "watch"
offers "i2c-usb watch 0x48 0x00 " "b w"
offers "i2c-usb -d /dev/hidraw0 l" "list"
offers "i2c-usb -d " "/dev/hidraw0 S1 usb-0000:00:14.0-1/input0 /dev/hidraw3 i2c-usb-sim/1"
offers "i2c-usb get -d i2c" "i2c-usb-sim/1"
offers "i2c-usb dump 0x50 " "b w c i"
offers "i2c-usb get 0x48 0x00 w" "w"
offers "i2c-usb get 0x48 0" ""
offers "i2c-usb set --m" "--mask"
offers "i2c-usb watch --" "--interval --csv --device --timeout --verbose --yes --force --help"
offers "i2c-usb detect -" "-a -r -d --device --timeout -v --verbose -y --yes -f --force -h --help -V"
offers "i2c-usb transfer -" "-a -d --device --timeout -v --verbose -y --yes -f --force -h --help -V"
offers "i2c-usb dump -r " ""
offers "i2c-usb dump -r 0x00-0x0f 0x50 " "b w c i"
offers "i2c-usb list -" "-d --device --timeout -v --verbose -y --yes -f --force -h --help -V"

[ "$failures" -eq 0 ] || { echo "$failures case(s) failed"; exit 1; }
echo "all cases passed"
