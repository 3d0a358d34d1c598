#!/usr/bin/env bash
# A cable whose disc announces a newer "ISOVersion" in its autorun.inf than the launcher on it
# carries, met by an installed copy of the launcher's own version: the application hands over
# to the disc's launcher once; that launcher finds the installed copy current and starts it
# again, and that copy, started by a launcher of the disc's launcher's version, does not hand
# over again: it starts its daemon, which answers on the bus.
#
#   app_handoff_once.sh BIN_DIR
set -euo pipefail

bin=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/app-handoff.XXXXXX")
# pids, fail, within, session_pids, start_cable, start_side, on_left_desktop and ctl; the
# cleanup at exit ends every program of this run, the ones the launcher started included.
source "$(dirname "$0")/../../scripts/lib/two-computers.sh"
install=$work/home-left/Applications/MacSorvel
session=$work/run-left

# The disc: the launcher as the build made it, under an autorun.inf that promises more
# ("9" before the launcher's version).
source "$(dirname "$0")/cable_disc.sh"
make_cable_disc 9

# The installed copy of that same version, as the launcher installs it: the archive unpacked
# and the launcher copied beside it under its "Shell" name.
mkdir -p "$install"
tar -xzf "$work/volume/MacSorvel.app/Resources/MacSorvel.tgz" -C "$install"
cp -r "$work/volume/MacSorvel.app" "$install/MacSorvelShell.app"

start_cable "$work/volume"
start_side left

# The application, the launcher it starts and the application that one starts all write here.
log=$work/app.log
echo "the installed application starts and finds the cable"
on_left_desktop "$install/MacSorvel.app/MacSorvel" -LaunchByShell >"$log" 2>&1 & first=$!
pids+=($first)
start=$SECONDS

within 40 grep -q "Update from device" "$log" || fail "the application did not hand over to the disc's launcher"
within 20 grep -q "MacSorvel shell started." "$log" || fail "the disc's launcher did not start"
within 20 grep -q "Device and local has the same version app. No update" "$log" ||
  fail "the disc's launcher did not find the installed copy current"
echo "handed over once; the copy the disc's launcher starts goes on"
within 40 grep -q "The cable's launcher $version started this copy" "$log" ||
  fail "the copy the disc's launcher started did not recognise it"
within 30 ctl left status || fail "no daemon answers on the bus"
echo "the daemon answers $((SECONDS - start)) s after the start"

# A second hand-over would come within a few seconds of the new copy's start: a further wait
# shows that none comes.
sleep 10
[ "$(grep -c "Update from device" "$log")" -eq 1 ] || fail "handed over more than once: $(grep -c "Update from device" "$log")"
[ "$(grep -c "MacSorvel shell started." "$log")" -eq 1 ] || fail "the disc's launcher ran more than once"
app=$(session_pids "$install/MacSorvel.app/MacSorvel" "$session")
[ "$(wc -w <<<"$app")" -eq 1 ] || fail "not one application runs: '$app'"
tr '\0' ' ' <"/proc/$app/cmdline" | grep -q -- "-LaunchByShell -RunFromDevice -ShellVersion=$version" ||
  fail "the application was not started by the disc's launcher"
ctl left status >/dev/null || fail "the daemon went"
echo "ok: one hand-over to the disc's launcher $version under ISOVersion 9$version, then the daemon"
