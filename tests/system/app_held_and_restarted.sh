#!/usr/bin/env bash
# The application under strain, then after a crash. MacSorvel (started from the build folder,
# as a person starts it) is logged in to the right computer and has listed its desktop.
#   1. The application is held (SIGSTOP, as a busy desktop holds it) while 5,000 file-progress
#      callbacks queue up for it, as a large folder's copy sends them; let go, it serves them
#      all and still answers a call made after them (it once nested one wait per queued
#      callback until its stack ran out).
#   2. It is then killed outright in the middle of a 6,000-file copy that its daemon runs,
#      leaving the daemon behind, and started again: the new one logs in by itself and lists
#      the peer's desktop again, and the peer refuses none of its requests.
#
#   app_held_and_restarted.sh BIN_DIR
set -euo pipefail

bin=$(cd "$1" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/app-held.XXXXXX")
source "$(dirname "$0")/../../scripts/lib/two-computers.sh"
source "$(dirname "$0")/../../scripts/lib/app-from-build.sh"

peer=$work/home-right/Desktop
mkdir -p "$peer"
for i in 1 2 3; do echo "file $i" >"$peer/file-$i.txt"; done
start_sides_for_app

# The peer's desktop listed: the right daemon served its request ($1: how many it had served).
desktop_listed() { [ "$(grep -c "handleGetDirectoryInfo $peer" "$work/daemon-right.log")" -gt "$1" ]; }
wait_desktop_listed() { within 30 desktop_listed "$1" || fail "the peer's desktop was not listed"; }
app_call() {
  busctl --address="${bus[left]}" --timeout=120 call com.linkdesk.MacSorvel /MainController \
    com.linkdesk.SorvelHandleDelegate GetHotkey
}

start_app "$work/app-1.log"
wait_log "fileManagerDidLoginToRemote" 1 60
ctl right login >/dev/null || fail "right could not log in"
wait_log "remoteDidLoginWithName right" 1 30
wait_desktop_listed 0

# 1: held while the callbacks queue.
kill -STOP "$app_pid"
DBUS_SESSION_BUS_ADDRESS=${bus[left]} "$bin/callback_flood" com.linkdesk.MacSorvel /MainController \
  com.linkdesk.ZEMDirHandleDelegate FileManagerDownloadFilePercentageSession 5000 >/dev/null ||
  fail "the callbacks were not sent"
kill -CONT "$app_pid"
answer=$(app_call) || fail "the application did not answer after the queued callbacks: $(tail -5 "$log")"
[ -n "$answer" ] || fail "no answer"
kill -0 "$app_pid" || fail "the application ended while serving the queued callbacks"

# 2: killed in the middle of a copy that its daemon runs; the daemon stays. A new start works
# with the peer again.
left_daemon=$(session_pids "$daemon_exe" "$session")
[ -n "$left_daemon" ] || fail "the application had no daemon"
mkdir -p "$work/home-right/many" "$work/home-left/Downloads"
(cd "$work/home-right/many" && seq -f "file-%g" 1 6000 | xargs touch)
ctl left download "$work/home-right/many" "$work/home-left/Downloads" >/dev/null 2>&1 & copy=$!
pids+=($copy)
within 30 eval '[ "$(find "$work/home-left/Downloads" -type f 2>/dev/null | wc -l)" -gt 200 ]' ||
  fail "the copy did not start"
kill -9 "$app_pid"
wait "$app_pid" 2>/dev/null || true
kill -0 $left_daemon 2>/dev/null || fail "the daemon went with the application"
listed=$(grep -c "handleGetDirectoryInfo $peer" "$work/daemon-right.log")
start_app "$work/app-2.log"
# The right computer stays as it was (no new login there): the new start logs in by itself.
wait_log "fileManagerDidLoginToRemote" 1 60
wait_desktop_listed "$listed"
sleep 1
if grep -q "refused" "$work/daemon-right.log"; then fail "the peer refused: $(grep refused "$work/daemon-right.log" | head -3)"; fi
[ "$(wc -w <<<"$(session_pids "$daemon_exe" "$session")")" -eq 1 ] || fail "not one daemon: $(session_pids "$daemon_exe" "$session")"
echo "ok: 5,000 callbacks queued while the application was held were served; killed and started again beside its daemon, it logged in and listed the peer's desktop"
