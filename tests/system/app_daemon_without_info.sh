#!/usr/bin/env bash
# The installed daemon's bundle loses its Info.plist while the application runs, and the daemon
# is killed: the watchdog can no longer start it as a bundle, so it opens the folder and starts
# the program directly. The process
# finder cannot name a daemon without that file; the watchdog holds the one it started and
# counts it as running, so one daemon runs, it is never started again while it runs, and the
# copy windows are not closed again and again.
#
#   app_daemon_without_info.sh BIN_DIR
set -euo pipefail

bin=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/app-daemon-info.XXXXXX")
source "$(dirname "$0")/../../scripts/lib/two-computers.sh"
# lay_out_app, $app, $daemon_exe (the cleanup at exit ends whatever the application started).
source "$(dirname "$0")/../../scripts/lib/app-left.sh"

lay_out_app
start_cable "$work/disc"
start_side left
log=$work/app.log
on_left_desktop "$app/MacSorvel" -LaunchByShell >"$log" 2>&1 & app_pid=$!
pids+=($app_pid)

wait_line "deviceIn start watchdog" 1 60
wait_line "daemonIsAlive: hasEnabledAccessibility" 1 60
first=$(session_pids "$daemon_exe" "$work/run-left")
[ "$(wc -w <<<"$first")" -eq 1 ] || fail "not one daemon at the start: '$first'"
rm "$daemon_app/Info.plist"
kill -9 "$first"
wait_line "demon opened as an application" 1 20
within 30 ctl left status || fail "the daemon started from the folder does not answer"
# Five more looks of the watchdog.
sleep 10
kill -0 "$app_pid" 2>/dev/null || fail "the application ended"
[ "$(seen "demon opened as an application")" -eq 1 ] || fail "the daemon was started $(seen "demon opened as an application") times"
[ "$(seen "pathToDemonBundle")" -eq 2 ] || fail "the watchdog tried to start a daemon $(seen "pathToDemonBundle") times"
[ "$(seen "another daemon runs")" -eq 0 ] || fail "a second daemon found the first one running"
running=$(session_pids "$daemon_exe" "$work/run-left")
[ "$(wc -w <<<"$running")" -eq 1 ] && [ "$running" != "$first" ] || fail "not one new daemon runs: '$running'"
echo "ok: one daemon started from its folder without its Info.plist, held and never started again"
