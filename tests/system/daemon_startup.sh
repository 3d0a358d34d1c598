#!/usr/bin/env bash
# The daemon's start-up, as the application's watchdog sees it: without an X display it
# announces "WLDaemon is alive" with enableAccessibility NO, stores requestAccessibility YES
# and ends with status 0; on an Xvfb display it announces YES, stores NO and runs until
# SIGTERM.
#
#   daemon_startup.sh BIN_DIR
set -euo pipefail

bin=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/daemon-startup.XXXXXX")
# pids, the cleanup at exit, fail and within.
source "$(dirname "$0")/../../scripts/lib/two-computers.sh"
plist() { cat "$work/config/linkdesk/com.linkdesk.WendlarkDemon.plist"; }

export XDG_CONFIG_HOME=$work/config
# The daemon's private temporary folder is made under TMPDIR when there is no runtime folder.
export TMPDIR=$work/tmp
unset XDG_RUNTIME_DIR
mkdir -p "$TMPDIR"
dbus-daemon --session --nofork --nopidfile --print-address=1 >"$work/bus" 2>/dev/null & pids+=($!)
within 20 test -s "$work/bus" || fail "no bus"
export DBUS_SESSION_BUS_ADDRESS=$(head -n1 "$work/bus")
export LINKDESK_CABLE_SOCKET=$work/no-cable.sock

# No display: a normal end, at once.
status=0
env -u DISPLAY timeout 60 "$bin/WendlarkDemon" --host-name a >"$work/no-display.log" 2>&1 || status=$?
[ $status -eq 0 ] || fail "status $status without a display"
grep -q "WLDaemon is alive (enableAccessibility NO)" "$work/no-display.log" || fail "no announcement without capture"
# The service is published (with nothing behind its root) before the probe's failure is
# logged and announced.
order=$(grep -n -e "published with an empty root" -e "Create gesture event tap failed!!" \
        -e "WLDaemon is alive (enableAccessibility NO)" "$work/no-display.log" | cut -d: -f2- | tr '\n' '|')
[ "$order" = "object service com.linkdesk.VuzAdorIduzuz published with an empty root|Create gesture event tap failed!!|WLDaemon is alive (enableAccessibility NO)|" ] \
    || fail "no-display steps out of order: $order"
plist | grep -A1 requestAccessibility | grep -q "<true" || fail "requestAccessibility not stored YES"

# A display: capture on, the default back to NO, running until told to quit.
"${x_server[@]}" -screen 0 800x600x24 3>"$work/display" 2>"$work/xvfb.log" & pids+=($!)
within "$start_limit" test -s "$work/display" || fail "no X display"
DISPLAY=:$(head -n1 "$work/display") "$bin/WendlarkDemon" --host-name a >"$work/display.log" 2>&1 & daemon=$!
within 20 grep -q "CGEvent keyboard tap enabled" "$work/display.log" || true
grep -q "WLDaemon is alive (enableAccessibility YES)" "$work/display.log" || fail "no announcement with capture"
grep -q "CGEvent keyboard tap enabled!!!" "$work/display.log" || fail "no keyboard tap"
[ -n "$(ls "$TMPDIR")" ] || fail "no private temporary folder while running"
plist | grep -A1 requestAccessibility | grep -q "<false" || fail "requestAccessibility not set back to NO"
kill -TERM $daemon
status=0
wait $daemon || status=$?
[ $status -eq 0 ] || fail "status $status after SIGTERM"
grep -q "Wendlark Demon terminated!!!" "$work/display.log" || fail "no end line"
[ -z "$(ls "$TMPDIR")" ] || fail "left behind in the temporary folder: $(ls "$TMPDIR")"
echo "ok: no display ends with 0 and NO; a display runs with YES and leaves no temporary folder"
