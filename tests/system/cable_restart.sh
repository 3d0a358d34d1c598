#!/usr/bin/env bash
# The cable server goes away under two logged-in daemons and comes back on the same socket, as
# a cable unplugged and plugged in again: a second server started meanwhile on the served socket
# is refused and changes nothing; the killed server's leftover socket file is taken over by the
# new one; both daemons find the new server by themselves, open the cable again and log in.
#
#   cable_restart.sh BIN_DIR
set -euo pipefail

bin=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/cable-restart.XXXXXX")
here=$(dirname "$0")/../../scripts/lib
source "$here/two-computers.sh"

connected() { ctl "$1" status | grep -q "^connected: yes"; }
logged_in() { ctl "$1" status | grep -q "^logged in to the peer: yes"; }

start_two_computers
first_cable=$cable

# A second server on the socket the first one serves.
status=0
timeout 10 "$bin/linkdesk-cable" --socket "$work/cable.sock" >"$work/second-cable.out" 2>"$work/second-cable.err" || status=$?
[ $status -ne 0 ] || fail "a second cable server started on a socket in use"
grep -q "already in use" "$work/second-cable.err" || fail "the refusal does not say the socket is in use: $(cat "$work/second-cable.err")"
ctl left ls / >/dev/null || fail "the first cable stopped serving after the refused start"

# The server dies (no clean-up: its socket file stays) and a new one starts on the same path.
kill -9 "$first_cable"
wait "$first_cable" 2>/dev/null || true
test -S "$work/cable.sock" || fail "the killed server's socket file went away (the test wants a stale file)"
for side in left right; do
  within 20 grep -q "Device Unplug Notification" "$work/daemon-$side.log" || fail "the $side daemon did not see the cable go"
done
sleep 2  # the daemons try the missing cable a few times
mv "$work/cable.log" "$work/first-cable.log"
start_cable
within 10 grep -qF "$work/cable.sock" "$work/cable.log" || fail "the new server did not take over the stale socket file"

for side in left right; do
  within 30 connected "$side" || fail "the $side daemon did not find the restarted cable"
done
within 30 ctl left login >/dev/null || fail "left could not log in again"
within 30 ctl right login >/dev/null || fail "right could not log in again"
for side in left right; do
  logged_in "$side" || fail "$side is not logged in after the restart: $(ctl "$side" status)"
done
mkdir -p "$work/after"
echo "after the restart" >"$work/note.txt"
ctl left upload "$work/note.txt" "$work/after" >/dev/null || fail "no copy over the restarted cable"
cmp -s "$work/note.txt" "$work/after/note.txt" || fail "the copy over the restarted cable differs"
echo "ok: a second server is refused, the restarted server is found by both daemons, which log in and copy again"
