#!/usr/bin/env bash
# An update from the cable, as a person meets it: an older copy is installed and started when
# the cable comes with a newer version on its volume. The application sees the newer
# "ISOVersion", starts the launcher on the volume with the argument it passes for an update
# and quits; the launcher installs the newer copy in place of the old one and starts it, and
# the new application finds the cable and starts its daemon, which answers.
#
#   app_update_from_cable.sh BIN_DIR
set -euo pipefail

bin=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/app-update.XXXXXX")
# pids, fail, within, session_pids; the cleanup at exit ends every program of this run, the
# ones the application and the launcher started included.
source "$(dirname "$0")/../../scripts/lib/two-computers.sh"
home=$work/home-left
install=$home/Applications/MacSorvel
session=$work/run-left

# The cable's volume: the launcher bundle as the build made it, announcing the build's version.
source "$(dirname "$0")/cable_disc.sh"
make_cable_disc

# The older copy: the application unpacked as an install would, its launcher beside it saying
# 0.9.0.0 (the installed version the application compares with the volume's), and a mark that
# goes when the new copy takes its place.
mkdir -p "$install/MacSorvelShell.app"
tar -xzf "$work/volume/MacSorvel.app/Resources/MacSorvel.tgz" -C "$install"
cat >"$install/MacSorvelShell.app/Info.plist" <<PLIST
<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict><key>CFBundleShortVersionString</key><string>0.9.0.0</string></dict></plist>
PLIST
touch "$install/MacSorvel.app/older-copy"

start_cable "$work/volume"
start_side left

# The application, the launcher it starts and the application that one starts all write here.
log=$work/app.log
on_left_desktop "$install/MacSorvel.app/MacSorvel" -LaunchByShell >"$log" 2>&1 & first=$!
pids+=($first)

within 60 grep -q "Update from device" "$log" || fail "the application did not see the newer version"
within 30 grep -q "MacSorvel shell started." "$log" || fail "the launcher on the volume did not start"
! grep -q "unexpected argument" "$log" || fail "the launcher refused the application's argument"
within 60 grep -q "Extraction Done" "$log" || fail "the launcher did not install the newer copy"
within 30 eval '! kill -0 "$first"' || fail "the older application still runs"

# The swap: the new application in place of the old one, the launcher copied beside it.
cmp -s "$bin/MacSorvel.app/MacSorvel" "$install/MacSorvel.app/MacSorvel" || fail "the installed program is not the new one"
grep -q "<string>$version</string>" "$install/MacSorvelShell.app/Info.plist" || fail "the installed launcher is not the new one"
test ! -e "$install/MacSorvel.app/older-copy" || fail "the older copy is still in place"
if ls -d "$install".* 2>/dev/null; then fail "a staging or previous folder was left behind"; fi

# The new copy runs, from the install folder and started as from the cable, finds the cable
# (the volume's version is its own now: no second update) and starts its daemon.
within 60 grep -q "deviceIn start watchdog" "$log" || fail "the new application did not find the cable"
app=$(session_pids "$install/MacSorvel.app/MacSorvel" "$session")
[ "$(wc -w <<<"$app")" -eq 1 ] || fail "not one application runs: '$app'"
tr '\0' ' ' <"/proc/$app/cmdline" | grep -q -- "-LaunchByShell -RunFromDevice" || fail "the new application was not started by the launcher"
[ "$(grep -c "Update from device" "$log")" -eq 1 ] || fail "the new application asked for the update again"
within 60 ctl left status || fail "the new application's daemon does not answer"
[ -n "$(session_pids "$install/MacSorvel.app/PlugIns/WendlarkDemon.app/WendlarkDemon" "$session")" ] ||
  fail "the daemon is not the installed one"
echo "ok: the application handed the update to the volume's launcher, which installed $version over 0.9.0.0 and started it"
