#!/usr/bin/env bash
# The application comes back after a cable pull, started by hand from the build folder as a
# person starts it: MacSorvel (with --verbose alone, "Resident" on by default) finds the cable's
# volume, starts its daemon and logs in to the far end. The cable server is then ended and
# started again on the same socket: the application relaunches through the launcher beside it
# (bin/MacSorvelShell.app), which ends it and starts it again; within a minute a new
# MacSorvel runs, finds the cable again and is logged in again.
#
#   app_cable_return.sh BIN_DIR
set -euo pipefail

bin=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/app-cable-return.XXXXXX")
source "$(dirname "$0")/../../scripts/lib/two-computers.sh"

# $app_exe, $daemon_exe, $session; the cleanup at exit ends whatever the application started.
source "$(dirname "$0")/../../scripts/lib/app-from-build.sh"
start_sides_for_app

# Every program of the left computer (the application, the launcher it starts, the application
# that one starts, their daemons) writes into this one log. The application is started with
# --verbose alone, as a person would: the lines this test waits for come from the launcher and
# the relaunched application only when --verbose is passed on to them.
log=$work/app.log
on_left_desktop env -u LINKDESK_VERBOSE "$app_exe" --verbose >"$log" 2>&1 & first=$!
pids+=($first)

wait_log "deviceIn start watchdog" 1 60
wait_log "fileManagerDidLoginToRemote" 1 60
[ "$(session_pids "$app_exe" "$session")" = "$first" ] || fail "not one application: $(session_pids "$app_exe" "$session")"

# The cable goes: its server ends, and a new one starts on the same socket.
kill "$cable"
wait "$cable" 2>/dev/null || true
pulled=$SECONDS
start_cable "$bin/volume"

wait_log "Relaunch" 1 30
wait_log "MacSorvel shell started." 1 30
# A new application runs and logs in again, within a minute of the pull.
back() {
  local now
  now=$(session_pids "$app_exe" "$session")
  # The first application may log in again itself before it is ended: only a login the
  # relaunched one logs counts.
  [ -n "$now" ] && [ "$now" != "$first" ] &&
    sed -n '/applicationDidFinishLaunching.*-LaunchByShell/,$p' "$log" | grep -q fileManagerDidLoginToRemote
}
until back; do
  [ $((SECONDS - pulled)) -lt 60 ] || fail "no application logged in again within a minute of the pull"
  sleep 0.2
done
second=$(session_pids "$app_exe" "$session")
[ "$(wc -w <<<"$second")" -eq 1 ] || fail "more than one application runs: $second"
! kill -0 "$first" 2>/dev/null || fail "the first application still runs beside the new one"
for bad in "No Archive!" "Extraction failed" "No application"; do
  if grep -q "$bad" "$log"; then fail "the launcher said: $(grep "$bad" "$log")"; fi
done
grep -q -- "applicationDidFinishLaunching.*-LaunchByShell" "$log" || fail "the launcher did not start the application"
ctl left status | grep -q "logged in to the peer: yes" || fail "the left daemon is not logged in"
echo "ok: after the cable's return the application was back and logged in $((SECONDS - pulled)) s after the pull"
