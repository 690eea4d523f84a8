#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The Debian packages as a Debian 12 user meets them:
# - between them they hold every file that cmake --install installs, and no
#   file is in two of them;
# - each carries its copyright file (/usr/share/doc/PACKAGE/copyright);
# - a program built against the -dev package gets, from dpkg-shlibdeps and
#   the library package's symbols file, a dependency on the library package;
# - in a minimal Debian 12 root made from the archive (mmdebstrap), each
#   package installs alone with dpkg -i once the dependencies it declares are
#   there, its programs run, and only the panel pulls in Qt
#   (deb_chroot_checks.sh).
#
# Usage: packaging/tests/deb_install_test.sh BUILD_DIR PACKAGE_DIR WORK_DIR [EXTRA.deb...]
#   BUILD_DIR is configured for the prefix /usr, PACKAGE_DIR holds the
#   packages that cpack made from it; EXTRA.deb are packages built elsewhere
#   that take part in the root test.
# I2C_USB_APT_CACHE names a directory that keeps the downloaded Debian
# packages between runs (default: none kept).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
[ $# -ge 3 ] || { echo "usage: deb_install_test.sh BUILD_DIR PACKAGE_DIR WORK_DIR [EXTRA.deb...]" >&2; exit 2; }
build=$(realpath "$1") debs=$(realpath "$2") work=$(realpath -m "$3")
shift 3
ours=(libmozavin-i2c-usb libmozavin-i2c-usb-dev mozavin-i2c-usb-tools python3-mozavin-i2c-usb
  mozavin-i2c-usb-panel)

fail() {
  echo "deb install test: $*" >&2
  exit 1
}

rm -rf "$work"
mkdir -p "$work/repo"
for package in "${ours[@]}"; do
  files=("$debs/${package}"_*.deb)
  [ ${#files[@]} -eq 1 ] && [ -f "${files[0]}" ] || fail "not one package $package in $debs: ${files[*]}"
  cp "${files[0]}" "$work/repo/"
done
# The order of the root test: the panel last, since the root is not purged
# after the last package, and the panel's pulls in Qt.
packages=("${ours[@]:0:4}")
for extra in "$@"; do
  cp "$extra" "$work/repo/"
  packages+=("$(dpkg-deb -f "$extra" Package)")
done
packages+=(mozavin-i2c-usb-panel)

echo "--- the packages hold what cmake --install installs, each file once"
DESTDIR=$work/full cmake --install "$build" >/dev/null
(cd "$work/full" && find . ! -type d | sort) >"$work/installed.list"
for deb in "$work"/repo/*.deb; do
  dpkg-deb --fsys-tarfile "$deb" | tar -t | sed '/\/$/d'
done | sort >"$work/packaged.list"
duplicates=$(uniq -d "$work/packaged.list")
[ -z "$duplicates" ] || fail "files in more than one package: $duplicates"
# Packages built elsewhere may hold files that this build does not install.
missing=$(comm -23 "$work/installed.list" "$work/packaged.list")
[ -z "$missing" ] || fail "installed but in no package: $missing"

echo "--- each package carries its licence in Debian's copyright format"
for deb in "$work"/repo/*.deb; do
  package=$(dpkg-deb -f "$deb" Package)
  copyright=$(dpkg-deb --fsys-tarfile "$deb" | tar -xO "./usr/share/doc/$package/copyright" 2>/dev/null) ||
    fail "$package has no /usr/share/doc/$package/copyright"
  head -n 1 <<<"$copyright" | grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
    fail "$package: its copyright file is not in Debian's copyright format"
  grep -Eq '^License: (MIT|GPL-2)$' <<<"$copyright" || fail "$package: its copyright file names no licence"
done

echo "--- a program built against the packages depends on the library package"
shlibs=$work/shlibs
mkdir -p "$shlibs/debian/libmozavin-i2c-usb" "$shlibs/debian/consumer/usr/bin" "$shlibs/dev"
dpkg-deb -R "$work"/repo/libmozavin-i2c-usb_*.deb "$shlibs/debian/libmozavin-i2c-usb"
dpkg-deb -x "$work"/repo/libmozavin-i2c-usb-dev_*.deb "$shlibs/dev"
libdir=$shlibs/debian/libmozavin-i2c-usb/usr/lib/x86_64-linux-gnu
gcc -Wall -Wextra -Werror -I"$shlibs/dev/usr/include" -o "$shlibs/debian/consumer/usr/bin/consumer" \
  "$here/consumer/consumer.c" -L"$libdir" -lMOZAVIN_I2C_USB
printf 'Source: consumer\n\nPackage: consumer\nArchitecture: any\n' >"$shlibs/debian/control"
(cd "$shlibs" && dpkg-shlibdeps -O -l"$libdir" debian/consumer/usr/bin/consumer 2>&1) | tee "$shlibs/substvars"
grep -Eq '^shlibs:Depends=.*libmozavin-i2c-usb \(>= 1\.0\.0\)' "$shlibs/substvars" ||
  fail "dpkg-shlibdeps gave no dependency on libmozavin-i2c-usb (>= 1.0.0)"

echo "--- each package alone in a minimal Debian 12 root"
dpkg-scanpackages --multiversion "$work/repo" /dev/null 2>/dev/null |
  sed "s|^Filename: $work/repo/|Filename: ./|" >"$work/repo/Packages"
cache=${I2C_USB_APT_CACHE:-$work/apt-cache}
mkdir -p "$cache"
as_root=()
[ "$(id -u)" -eq 0 ] || as_root=(sudo)
started=$SECONDS
"${as_root[@]}" mmdebstrap --quiet --mode=root --variant=apt \
  --aptopt='Acquire::Languages "none"' --dpkgopt=force-unsafe-io \
  --dpkgopt='path-exclude=/usr/share/doc/*' --dpkgopt='path-exclude=/usr/share/locale/*' \
  --setup-hook="mkdir -p \"\$1\"/var/cache/apt/archives" \
  --setup-hook="sync-in $cache /var/cache/apt/archives" \
  --customize-hook="copy-in $work/repo /srv" \
  --customize-hook="mv \"\$1\"/srv/repo \"\$1\"/srv/debs" \
  --customize-hook="copy-in $here/deb_chroot_checks.sh /usr/local/bin" \
  --customize-hook="chroot \"\$1\" deb_chroot_checks.sh ${packages[*]}" \
  --customize-hook="sync-out /var/cache/apt/archives $cache" \
  bookworm /dev/null \
  "deb http://deb.debian.org/debian bookworm main" \
  "deb http://deb.debian.org/debian bookworm-updates main" \
  "deb http://deb.debian.org/debian-security bookworm-security main"
echo "Debian 12 root test: $((SECONDS - started)) s"
echo "deb install test passed"
