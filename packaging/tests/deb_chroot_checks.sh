#!/bin/sh
# SPDX-License-Identifier: MIT
# Runs inside a minimal Debian 12 root (deb_install_test.sh makes it): installs
# each package alone, as dpkg -i does once the dependencies its control file
# declares are there (apt-get satisfy fetches exactly those, from Debian's
# archive and from the local repository in /srv/debs), checks that its
# programs run, and purges it with what it pulled in, so that the next
# package starts from the same root.
#
# Usage: deb_chroot_checks.sh PACKAGE...    (names, in the order to test)
set -eu
export DEBIAN_FRONTEND=noninteractive DEBCONF_NOWARNINGS=yes LC_ALL=C.UTF-8
repo=/srv/debs

fail() {
  echo "chroot check: $*" >&2
  exit 1
}

installed() {
  dpkg-query -W -f '${db:Status-Abbrev} ${Package}\n' | awk '$1 == "ii" {print $2}' | sort
}

file_of() {
  for deb in "$repo"/*.deb; do
    [ "$(dpkg-deb -f "$deb" Package)" = "$1" ] && { echo "$deb"; return; }
  done
  fail "no file for package $1 in $repo"
}

# Every program and library of the package finds the libraries it needs.
check_libraries() {
  dpkg -L "$1" | while read -r path; do
    [ -f "$path" ] && [ ! -L "$path" ] || continue
    [ "$(head -c 4 "$path" | tail -c 3)" = ELF ] || continue
    if ldd "$path" | grep 'not found'; then fail "$path (package $1) misses a library"; fi
  done
}

check_library() {
  ldconfig -p | grep -q 'libMOZAVIN_I2C_USB.so ' || fail "the loader's cache has no libMOZAVIN_I2C_USB.so"
  [ -f /usr/lib/udev/rules.d/70-mozavin-i2c-usb.rules ] || fail "no udev rule"
}

check_dev() {
  for file in /usr/include/MOZAVIN_I2C_USB.h \
    /usr/lib/x86_64-linux-gnu/cmake/MOZAVIN_I2C_USB/MOZAVIN_I2C_USBConfig.cmake \
    /usr/lib/x86_64-linux-gnu/pkgconfig/MOZAVIN_I2C_USB.pc; do
    [ -f "$file" ] || fail "no $file"
  done
}

check_tools() {
  i2c-usb --version
  status=0
  i2c-usb detect 2>/tmp/detect.err || status=$?
  [ "$status" -eq 1 ] && grep -q "no adapter 0451:3411 found" /tmp/detect.err ||
    fail "i2c-usb detect without an adapter: exit $status, $(cat /tmp/detect.err)"
  i2c-usb-sim --help >/dev/null
  [ -f /usr/share/man/man1/i2c-usb.1.gz ] || fail "no manual page"
  [ -f /usr/share/bash-completion/completions/i2c-usb ] || fail "no bash completion"
}

check_python() {
  # The installed library, found by name through the loader.
  python3 -c 'import mozavin_i2c_usb as m; assert m.present() is False; print("python: present() is False")'
}

check_panel() {
  # Runs until it is stopped: a missing library or Qt plugin ends it at once.
  status=0
  QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR=/tmp timeout 5 I2CPanel >/tmp/panel.log 2>&1 || status=$?
  [ "$status" -eq 124 ] || fail "I2CPanel ended with $status before it was stopped: $(cat /tmp/panel.log)"
}

check_dkms() {
  dkms status | grep -qi mozavin || fail "dkms knows no mozavin module: $(dkms status)"
}

echo "deb [trusted=yes] file:$repo ./" >/etc/apt/sources.list.d/local.list
apt-get update -q -o Dir::Etc::sourcelist=sources.list.d/local.list -o Dir::Etc::sourceparts=- \
  -o APT::Get::List-Cleanup=0 >/dev/null
installed >/tmp/base.list
# The root is thrown away after the last package: no need to purge that one.
for last in "$@"; do :; done

for package in "$@"; do
  echo "=== $package alone"
  deb=$(file_of "$package")
  depends=$(dpkg-deb -f "$deb" Depends)
  [ -z "$depends" ] || apt-get satisfy -q -y --no-install-recommends "$depends" >/dev/null
  dpkg -i "$deb" >/dev/null
  apt-get check -q >/dev/null || fail "$package leaves broken dependencies"
  pulled=$(installed | comm -13 /tmp/base.list -)
  # shellcheck disable=SC2086  # the names on one line
  echo "installed:" $pulled
  case $package in
    mozavin-i2c-usb-panel) echo "$pulled" | grep -q '^libqt6widgets6$' || fail "the panel pulled in no Qt" ;;
    *) if echo "$pulled" | grep -i qt; then fail "$package pulls in Qt"; fi ;;
  esac
  check_libraries "$package"
  case $package in
    libmozavin-i2c-usb) check_library ;;
    libmozavin-i2c-usb-dev) check_dev ;;
    mozavin-i2c-usb-tools) check_tools ;;
    python3-mozavin-i2c-usb) check_python ;;
    mozavin-i2c-usb-panel) check_panel ;;
    mozavin-i2c-usb-dkms) check_dkms ;;
  esac
  [ "$package" != "$last" ] || { echo "$package: installed alone, ran"; break; }
  # shellcheck disable=SC2086  # one package name a word
  apt-get purge -q -y $pulled >/dev/null
  installed | cmp -s /tmp/base.list - || fail "purging $package did not give the root back as it was"
  echo "$package: installed alone, ran, purged"
done
