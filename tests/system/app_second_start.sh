#!/usr/bin/env bash
# A second start of the application asks the running copy to come forward: the second copy asks
# it over the session bus, logs that an instance runs and ends with 0 at once; the first, still
# waiting for the cable, is activated and stays out of sight. Both offscreen, on a private bus,
# without a cable.
#
#   app_second_start.sh BIN_DIR
set -euo pipefail

bin=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/app-second-start.XXXXXX")
# pids, the cleanup at exit, fail and within.
source "$(dirname "$0")/../../scripts/lib/two-computers.sh"

export QT_QPA_PLATFORM=offscreen
export XDG_CONFIG_HOME=$work/config HOME=$work/home TMPDIR=$work/tmp XDG_RUNTIME_DIR=$work/run
export LINKDESK_CABLE_SOCKET=$work/no-cable.sock
mkdir -p "$HOME" "$TMPDIR" && mkdir -m 700 "$XDG_RUNTIME_DIR"
dbus-daemon --session --nofork --nopidfile --print-address=1 >"$work/bus" 2>/dev/null & pids+=($!)
within 20 test -s "$work/bus" || fail "no bus"
export DBUS_SESSION_BUS_ADDRESS=$(head -n1 "$work/bus")

"$bin/MacSorvel.app/MacSorvel" >"$work/first.log" 2>&1 & first=$!
pids+=($first)
within 30 busctl --user status com.linkdesk.MacSorvel || fail "the first copy took no name on the bus"

start=$SECONDS
status=0
timeout 20 "$bin/MacSorvel.app/MacSorvel" >"$work/second.log" 2>&1 || status=$?
[ $status -eq 0 ] || fail "the second start ended with $status"
[ $((SECONDS - start)) -le 10 ] || fail "the second start took $((SECONDS - start)) s"
grep -q "An Instance of the APP is already running!!!!" "$work/second.log" || fail "the second start did not say why it ended"
within 10 grep -q "Activated by a second start" "$work/first.log" || fail "the first copy was not activated"
within 10 grep -q "Waiting for the cable: nothing to bring forward" "$work/first.log" || fail "the first copy did not say why nothing shows"
kill -0 "$first" 2>/dev/null || fail "the first copy ended"

# Asked directly, as a desktop's launcher would.
busctl --user call com.linkdesk.MacSorvel /com/linkdesk/MacSorvel org.freedesktop.Application Activate 'a{sv}' 0 ||
  fail "Activate over the bus failed"
within 10 eval 'test "$(grep -c "Waiting for the cable: nothing to bring forward" "$work/first.log")" -ge 2' ||
  fail "a second Activate was not heard"
# Out of sight until the cable is found: no status window, no icon.
if grep -q "Status window shown" "$work/first.log"; then fail "a window showed before the cable was found"; fi
echo "second start passed: the running copy was asked forward, the second ended with 0 in $((SECONDS - start)) s"
