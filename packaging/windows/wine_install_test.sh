#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The installer under Wine, as a user meets it: a silent install, the files,
# Start-menu entries, uninstall entry and recorded folder in place, the
# folder in PATH (a new command prompt finds i2c-usb); a second install,
# which says that it replaces the first (cancelled), then a silent one into
# another folder without PATH, which replaces the first;
# i2c-usb.exe and the panel started from the installed folder, the C ABI
# test against the installed DLL, a silent uninstall, and a prefix left as
# it was before.
#   wine_install_test.sh WINE_RUN PREFIX ARCH SETUP.exe ABI_TEST.exe STAGE VERSION
# PREFIX is a 32-bit prefix with a running session (wine-run.sh
# --start-session); STAGE is the tree the installer was made from.
set -euo pipefail
wine_run=$1
prefix=$2
arch=$3
setup=$4
abi_test=$5
stage=$6
version=$7

here=$(cd "$(dirname "$0")" && pwd)
product=MOZAVIN_I2C_USB
uninstall_key="HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\$product"
install_dir_key="HKLM\\Software\\$product"
environment_key="HKLM\\System\\CurrentControlSet\\Control\\Session Manager\\Environment"
# The second installation's folder, which the first one's is not.
second_location="C:\\$product"
# Shortcuts must not become menu entries on the Linux desktop running Wine.
export WINEDLLOVERRIDES=winemenubuilder.exe=d

work=$(mktemp -d)
folder=
# A run that fails part way still uninstalls, so that the next run starts
# from the same prefix.
clean_up() {
  if [ -n "$folder" ] && [ -f "$folder/Uninstall.exe" ]; then
    wine "$location\\Uninstall.exe" /S || true
    wait_for absent "$folder" || true
    wine wineboot -r || true
  fi
  rm -rf "$work"
}
trap clean_up EXIT

wine() { "$wine_run" "$prefix" "$arch" "$@"; }
fail() {
  echo "FAILED: $*" >&2
  exit 1
}
check() {
  echo "ok: $*"
}
# A Linux path as Wine's drive Z: sees it.
z_path() {
  local path
  path=$(realpath "$1")
  echo "Z:${path//\//\\}"
}
# A path on drive C: of the prefix, as Linux sees it.
c_path() {
  local path=${1#C:}
  echo "$prefix/drive_c${path//\\//}"
}
# The value of one registry value, or nothing. Value names are compared
# without regard to case, as Windows does.
reg_value() {
  wine reg query "$1" /v "$2" 2>/dev/null | tr -d '\r' | sed -n "s/^ *$2 *REG_[A-Z_]* *//Ip"
}
# The uninstall entries of the product, as the list of programs shows them.
uninstall_entries() {
  wine reg export "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall" \
    "$(z_path "$work")\\uninstall.reg" /y > /dev/null
  iconv -f UTF-16LE -t UTF-8 "$work/uninstall.reg" | tr -d '\r' | grep -c "^\"DisplayName\"=\"$product " || true
}
# Waits up to 30 s for a command to succeed.
wait_for() {
  for _ in $(seq 60); do
    "$@" && return 0
    sleep 0.5
  done
  return 1
}
absent() { [ ! -e "$1" ]; }

# Starts a program and closes its window the way a user does (taskkill
# without /F posts WM_CLOSE); fails unless the program showed a window and
# then exited with status 0. The close is sent again until the program has
# gone: one sent while it is still starting reaches no window of its own.
open_and_close() {
  local program=$1 image=$2 exit_file=$work/$2.exit shown=
  rm -f "$exit_file"
  (
    wine "$program" > /dev/null 2>&1
    echo $? > "$exit_file"
  ) &
  local started=$!
  for _ in $(seq 60); do
    [ -f "$exit_file" ] && break
    if wine taskkill /IM "$image" 2>&1 | grep -q "Close message sent"; then shown=1; fi
    sleep 0.5
  done
  if [ ! -f "$exit_file" ]; then
    wine taskkill /F /IM "$image" > /dev/null 2>&1 || true
    wait "$started" || true
    fail "$image did not end within 30 s of the first close"
  fi
  wait "$started"
  [ -n "$shown" ] || fail "$image showed no window"
  [ "$(cat "$exit_file")" = 0 ] || fail "$image exited $(cat "$exit_file") when closed"
}

# The prefix's files and registry. The display keys under Control\Video are
# Wine's own, written again whenever a program opens a window.
snapshot() {
  (cd "$prefix" && find drive_c | LC_ALL=C sort) > "$work/$1.files"
  for hive in HKLM HKCU; do
    wine reg export "$hive" "$(z_path "$work")\\$1-$hive.reg" /y > /dev/null
    iconv -f UTF-16LE -t UTF-8 "$work/$1-$hive.reg" | tr -d '\r' |
      awk '/^\[/ { skip = index($0, "[HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Control\\Video\\") == 1 }
           !skip'
  done > "$work/$1.registry"
}

# Wine sets up its display devices in the registry with the first window of
# a session: one window before the first snapshot keeps them out of the
# comparison.
open_and_close notepad.exe notepad.exe
snapshot before
echo "before: $(wc -l < "$work/before.files") paths under drive_c, $(grep -c '^\[' "$work/before.registry") registry keys"
path_before=$(reg_value "$environment_key" PATH)
[ -n "$path_before" ] || fail "no PATH in $environment_key"

# Silent install.
wine "$(z_path "$setup")" /S || fail "the silent install exited $?"
location=$(reg_value "$uninstall_key" InstallLocation)
[ -n "$location" ] || fail "no uninstall entry $uninstall_key"
folder=$(c_path "$location")
check "installed in $location"
# What the install added to the prefix, for the log.
snapshot installed
added_paths=$(LC_ALL=C comm -13 "$work/before.files" "$work/installed.files")
added_keys=$(diff "$work/before.registry" "$work/installed.registry" | sed -n 's/^> \(\[.*\]\)$/\1/p' || true)
echo "the install added $(wc -l <<< "$added_paths") paths under drive_c and $(wc -l <<< "$added_keys") registry keys:"
sed 's/^/  /' <<< "$added_paths
$added_keys"
[ "$(reg_value "$uninstall_key" DisplayVersion)" = "$version" ] || fail "DisplayVersion is not $version"
[ "$(reg_value "$uninstall_key" QuietUninstallString)" = "\"$location\\Uninstall.exe\" /S" ] ||
  fail "QuietUninstallString: $(reg_value "$uninstall_key" QuietUninstallString)"
check "uninstall entry $product $version with its silent command"
[ "$(reg_value "$install_dir_key" InstallDir)" = "$location" ] ||
  fail "$install_dir_key InstallDir is \"$(reg_value "$install_dir_key" InstallDir)\", not $location"
check "the folder recorded in $install_dir_key InstallDir"

# PATH: the folder added at its end, and a command prompt started now finds
# the tool by its name.
path_installed=$(reg_value "$environment_key" PATH)
[ "$path_installed" = "$path_before;$location" ] || fail "PATH after the install: $path_installed"
tool_version=$(wine cmd /c i2c-usb --version | tr -d '\r') || fail "cmd /c i2c-usb --version exited $?"
[ "$tool_version" = "i2c-usb $version" ] || fail "cmd /c i2c-usb --version printed \"$tool_version\""
check "$location at the end of PATH: a new command prompt runs i2c-usb ($tool_version)"

# Installing again as a user does, not silently: the installer says where
# the package is installed and that it uninstalls it first; Cancel leaves
# the installation as it was.
i686-w64-mingw32-gcc -O1 -Wall -Wextra -Werror "$here/message_box.c" -o "$work/message_box.exe"
wine "$(z_path "$setup")" > /dev/null 2>&1 &
installer=$!
box=$(wine "$(z_path "$work")\\message_box.exe" "is installed in" cancel | tr -d '\r') || {
  kill "$installer" 2> /dev/null || true
  fail "the installer asked nothing about the installation in $location"
}
installer_status=0
wait "$installer" || installer_status=$?
[ "$installer_status" = 2 ] || fail "the installer exited $installer_status after Cancel, not 2 (aborted)"
grep -qF "$product is installed in $location. This installation uninstalls it first." <<< "$box" ||
  fail "the installer's box said: $box"
[ "$(reg_value "$uninstall_key" InstallLocation)" = "$location" ] && [ -f "$folder/Uninstall.exe" ] ||
  fail "Cancel did not leave the installation in $location as it was"
check "installing again, the installer said \"$(tail -n 1 <<< "$box")\"; Cancel left the installation as it was"

# Installing again, into another folder, without PATH: the first
# installation is uninstalled (its files, its PATH entry), one remains. A
# folder the user put in PATH after the install stays there.
first_folder=$folder
user_folder='C:\users\Public\tools'
wine reg add "$environment_key" /v PATH /t REG_EXPAND_SZ /d "$path_installed;$user_folder" /f > /dev/null
wine "$(z_path "$setup")" /S /NOPATH "/D=$second_location" || fail "the second silent install exited $?"
location=$(reg_value "$uninstall_key" InstallLocation)
[ "$location" = "$second_location" ] || fail "the uninstall entry points to \"$location\", not $second_location"
folder=$(c_path "$location")
[ "$(uninstall_entries)" = 1 ] || fail "$(uninstall_entries) uninstall entries of $product"
[ ! -e "$first_folder" ] || fail "the first installation is still there: $(cd "$first_folder" && find .)"
[ "$(reg_value "$install_dir_key" InstallDir)" = "$location" ] ||
  fail "$install_dir_key InstallDir is \"$(reg_value "$install_dir_key" InstallDir)\" after the second install"
path_second=$(reg_value "$environment_key" PATH)
[ "$path_second" = "$path_before;$user_folder" ] || fail "PATH after the second install with /NOPATH: $path_second"
check "a second install into $location replaced the first: its folder gone, one uninstall entry, only its PATH entry gone"
wine reg add "$environment_key" /v PATH /t REG_EXPAND_SZ /d "$path_before" /f > /dev/null

# Exactly the staged files, byte for byte, and the uninstaller.
(cd "$stage" && find . -type f && echo ./Uninstall.exe) | LC_ALL=C sort > "$work/expected.list"
(cd "$folder" && find . -type f) | LC_ALL=C sort > "$work/installed.list"
diff "$work/expected.list" "$work/installed.list" || fail "the installed files differ from the package's"
while read -r file; do
  [ "$file" = ./Uninstall.exe ] || cmp -s "$stage/$file" "$folder/$file" || fail "$file differs from the package's"
done < "$work/installed.list"
check "$(wc -l < "$work/installed.list") files in place, equal to the package's"

menu=$(find "$prefix/drive_c" -path "*/Start Menu/Programs/$product" -type d)
[ -f "$menu/I2CPanel.lnk" ] && [ -f "$menu/README.lnk" ] || fail "no Start-menu entries in $menu"
grep -qa "I2CPanel.exe" "$menu/I2CPanel.lnk" || fail "the panel's shortcut does not lead to I2CPanel.exe"
check "Start-menu entries: $(cd "$menu" && echo *)"

# The installed tool.
tool_version=$(wine "$location\\i2c-usb.exe" --version | tr -d '\r') || fail "i2c-usb.exe --version exited $?"
[ "$tool_version" = "i2c-usb $version" ] || fail "i2c-usb.exe --version printed \"$tool_version\""
tool_help=$(wine "$location\\i2c-usb.exe" --help | tr -d '\r') || fail "i2c-usb.exe --help exited $?"
grep -q '^usage: i2c-usb ' <<< "$tool_help" || fail "i2c-usb.exe --help printed no usage"
check "i2c-usb.exe --version printed \"$tool_version\", --help its usage ($(wc -l <<< "$tool_help") lines)"

# The ABI test from a folder of its own, finding the installed DLL through
# the search path.
mkdir "$work/abi"
cp "$abi_test" "$work/abi/"
loads=$(WINEPATH="$location" WINEDEBUG=+loaddll wine "$(z_path "$work/abi")\\$(basename "$abi_test")" 2>&1) ||
  fail "the ABI test against the installed DLL exited $?: $loads"
grep -qiF "${location//\\/\\\\}\\\\$product.dll" <<< "$loads" || fail "the ABI test did not load the installed DLL: $loads"
check "the C ABI test passed against $location\\$product.dll"

# A Visual C++ kind of program: the installed header and MOZAVIN_I2C_USB.lib,
# clang for the MSVC target and lld-link, run against the installed DLL.
clang=$(command -v clang-14 || command -v clang) || fail "clang not found (package clang-14)"
lld_link=$(command -v lld-link-14 || command -v lld-link) || fail "lld-link not found (package lld-14)"
mkdir "$work/msvc"
"$clang" --target=i686-pc-windows-msvc -ffreestanding -O1 -Wall -Wextra -Werror -I"$folder/include" \
  -c "$here/msvc_consumer.c" -o "$work/msvc/consumer.obj"
"$lld_link" /nologo /entry:start /subsystem:console /nodefaultlib "$work/msvc/consumer.obj" \
  "$folder/$product.lib" /out:"$work/msvc/consumer.exe"
WINEPATH="$location" wine "$(z_path "$work/msvc")\\consumer.exe" ||
  fail "the program linked against $product.lib exited $?"
check "a program linked by lld-link against the installed $product.lib called the twelve exports"

# The installed panel opens its window and closes when asked to.
open_and_close "$location\\I2CPanel.exe" I2CPanel.exe
check "I2CPanel.exe started, showed its window and closed with status 0"

# Silent uninstall. The uninstaller runs on from a copy of itself in the
# temporary folder, which it removes at the next restart: wineboot -r is
# that restart.
wine "$location\\Uninstall.exe" /S || fail "the silent uninstall exited $?"
wait_for absent "$folder" || fail "$location is still there: $(cd "$folder" && find .)"
[ ! -e "$menu" ] || fail "the Start-menu folder is still there"
[ -z "$(reg_value "$uninstall_key" InstallLocation)" ] || fail "the uninstall entry is still there"
[ -z "$(reg_value "$install_dir_key" InstallDir)" ] || fail "$install_dir_key InstallDir is still there"
[ "$(reg_value "$environment_key" PATH)" = "$path_before" ] || fail "PATH after the uninstall: $(reg_value "$environment_key" PATH)"
check "uninstalled: the folder, the Start-menu folder, the uninstall entry and the recorded folder are gone; PATH as before"
wine wineboot -r

snapshot after
diff "$work/before.files" "$work/after.files" || fail "the prefix's files differ after the uninstall"
diff "$work/before.registry" "$work/after.registry" || fail "the prefix's registry differs after the uninstall"
check "after the uninstall and a restart: the same $(wc -l < "$work/after.files") paths and $(grep -c '^\[' "$work/after.registry") registry keys as before"
