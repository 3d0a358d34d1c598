#!/usr/bin/env bash
# A person's path from the cable's volume: the launcher, carrying the install archive this
# build made, finds an older copy installed, unpacks the archive beside it and swaps it in by
# rename, then starts the installed MacSorvel (offscreen). MacSorvel finds the cable through
# the cable server, starts its daemon from its own bundle, and the daemon logs in with a
# second daemon at the cable's far end; a file is then copied across.
#
#   launcher_install.sh BIN_DIR
set -euo pipefail

bin=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/launcher-system.XXXXXX")
# pids, fail and within; the cleanup below ends the programs the launcher started too.
source "$(dirname "$0")/../../scripts/lib/two-computers.sh"
home=$work/home
install=$home/Applications/MacSorvel
# The processes whose program lies under a folder (read from /proc: no other tool needed).
pids_under() {
  { find /proc -mindepth 2 -maxdepth 2 -name exe -lname "$1/*" 2>/dev/null || true; } | cut -d/ -f3
}
end_installed_app() {
  local pid n
  for pid in $(pids_under "$install/MacSorvel.app"); do kill "$pid" 2>/dev/null || true; done
  for n in $(seq 100); do [ -z "$(pids_under "$install")" ] && break; sleep 0.3; done
  for pid in $(pids_under "$install"); do kill -9 "$pid" 2>/dev/null || true; done
}
trap 'run_status=$?; end_installed_app; two_computers_cleanup' EXIT

# The cable's volume: the launcher bundle as the build made it, and the disc's version.
mkdir -p "$work/volume"
cp -r "$bin/volume/MacSorvel.app" "$work/volume/"
test -s "$work/volume/MacSorvel.app/Resources/MacSorvel.tgz" || fail "no install archive in the launcher"
version=$(grep -A1 CFBundleShortVersionString "$work/volume/MacSorvel.app/Info.plist" | sed -n 's/.*<string>\(.*\)<\/string>.*/\1/p')
printf '[autorun]\r\nISOVersion=%s\r\n' "$version" >"$work/volume/autorun.inf"

# An older copy installed: its launcher says 0.9, its application leaves a mark if started.
mkdir -p "$install/MacSorvel.app" "$install/MacSorvelShell.app"
cat >"$install/MacSorvelShell.app/Info.plist" <<PLIST
<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict><key>CFBundleShortVersionString</key><string>0.9.0.0</string></dict></plist>
PLIST
cat >"$install/MacSorvel.app/Info.plist" <<PLIST
<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict><key>CFBundleExecutable</key><string>MacSorvel</string></dict></plist>
PLIST
printf '#!/bin/sh\ntouch "%s/old-started"\n' "$work" >"$install/MacSorvel.app/MacSorvel"
chmod +x "$install/MacSorvel.app/MacSorvel"

"$bin/linkdesk-cable" --socket "$work/cable.sock" --volume "$work/volume" >"$work/cable.log" 2>&1 & pids+=($!)
within 20 test -S "$work/cable.sock" || fail "the cable server did not start"
declare -A bus display
for side in left right; do
  dbus-daemon --session --nofork --nopidfile --print-address=1 >"$work/bus-$side" 2>/dev/null & pids+=($!)
  within 20 test -s "$work/bus-$side" || fail "no bus for $side"
  bus[$side]=$(head -n1 "$work/bus-$side")
  "${x_server[@]}" -screen 0 1024x768x24 3>"$work/display-$side" 2>"$work/xvfb-$side.log" & pids+=($!)
  within "$start_limit" test -s "$work/display-$side" || fail "no X display for $side"
  display[$side]=:$(head -n1 "$work/display-$side")
  mkdir -m 700 -p "$work/run-$side"
done
# The far end: a daemon on its own bus and display; it logs in once the near end is there.
DISPLAY=${display[right]} XDG_CONFIG_HOME=$work/config-right XDG_RUNTIME_DIR=$work/run-right \
  DBUS_SESSION_BUS_ADDRESS=${bus[right]} LINKDESK_CABLE_SOCKET=$work/cable.sock LINKDESK_CABLE_END=1 \
  "$bin/WendlarkDemon" --host-name right >"$work/daemon-right.log" 2>&1 & pids+=($!)
within 20 ctl right status || fail "the right daemon does not answer"

# The person opens the launcher on the volume.
HOME=$home DISPLAY=${display[left]} XDG_CONFIG_HOME=$work/config-left XDG_RUNTIME_DIR=$work/run-left \
  DBUS_SESSION_BUS_ADDRESS=${bus[left]} LINKDESK_CABLE_SOCKET=$work/cable.sock LINKDESK_CABLE_END=0 \
  QT_QPA_PLATFORM=offscreen "$work/volume/MacSorvel.app/MacSorvelShell" >"$work/left.log" 2>&1 \
  || fail "the launcher failed"
grep -q "Device has new version app" "$work/left.log" || fail "the older install was not seen as older"
grep -q "Extraction Done" "$work/left.log" || fail "no extraction"

# The swap: the new application in place, the launcher copied beside it, nothing left over.
cmp -s "$bin/MacSorvel.app/MacSorvel" "$install/MacSorvel.app/MacSorvel" || fail "the installed program is not the new one"
grep -q "<string>$version</string>" "$install/MacSorvelShell.app/Info.plist" || fail "the installed launcher is not the new one"
test -x "$install/MacSorvel.app/PlugIns/WendlarkDemon.app/WendlarkDemon" || fail "no daemon in the installed bundle"
ls -d "$install".* 2>/dev/null && fail "a staging or previous folder was left behind"

# The installed application runs, finds the cable, starts its daemon and logs in.
within 60 grep -q "deviceIn start watchdog" "$work/left.log" || fail "the application did not find the cable"
test ! -e "$work/old-started" || fail "the old application was started"
within 60 ctl left status || fail "the application's daemon does not answer"
ctl right login >/dev/null || fail "right could not log in"
logged_in() { ctl left status | grep -q "logged in to the peer: yes" && ctl left status | grep -q "peer logged in here: yes"; }
within 60 logged_in || fail "the two sides never logged in"
[ -n "$(pids_under "$install/MacSorvel.app/PlugIns/WendlarkDemon.app")" ] || fail "the daemon is not the installed one"

# A file goes across to the far end.
mkdir -p "$work/files" "$work/right-inbox"
head -c 3000000 /dev/urandom >"$work/files/photo.raw"
ctl left upload "$work/files/photo.raw" "$work/right-inbox" >"$work/upload.out" || fail "the upload failed"
cmp -s "$work/files/photo.raw" "$work/right-inbox/photo.raw" || fail "the copy differs"
echo "ok: installed $version over 0.9.0.0 by rename; the application found the cable, logged in and copied a file"
