#!/usr/bin/env bash
# MacSorvel with the real daemon, two computers on one machine. The cable server offers the
# cable's volume; the right computer runs a WendlarkDemon on its own bus and X display; on the
# left computer MacSorvel (on the left X display, with its own bus and session folder, its daemon
# on the same display) finds the cable, starts its daemon from the PlugIns folder, connects, logs
# in to the peer and shows the connection splash when the peer logs in too. The peer's drives
# and places fill the browser's sidebar and the first listing after login is the peer's desktop
# folder; the browser, opened from the status menu with xdotool, is saved as PNG ($BROWSER_PNG).
# It follows the far end's
# unplug and plug; a killed daemon is started again by the watchdog and logged in again; quitting
# ends the daemon. Prints the time from deviceIn to logged in.
#
#   app_real_daemon.sh BIN_DIR
set -euo pipefail

bin=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/app-real-daemon.XXXXXX")
source "$(dirname "$0")/../../scripts/lib/two-computers.sh"

source "$(dirname "$0")/../../scripts/lib/app-left.sh"
# The installed copy, its daemon in PlugIns; the cable's volume holds an older one.
lay_out_app

start_cable "$work/disc"
# What the right computer's desktop holds.
mkdir -p "$work/home-right/Desktop/Reports"
head -c 1536 /dev/urandom >"$work/home-right/Desktop/notes.txt"
start_side right
start_daemon right 1
within 20 ctl right status || fail "the right daemon does not answer"
start_side left

# Each line of the application (and of the daemon it starts) with the time it arrived.
stamp() { local line; while IFS= read -r line; do printf '%s %s\n' "$EPOCHREALTIME" "$line"; done; }
log=$work/app.log
session=$work/run-left
app_platform=xcb on_left_desktop "$app/MacSorvel" -LaunchByShell > >(stamp >"$log") 2>&1 & app_pid=$!
pids+=($app_pid)

at() { grep -- "$1" "$log" | sed -n "${2:-1}p" | cut -d' ' -f1; }
daemon_pid() { left_daemons | head -n1; }

# The cable is found on the poll's seventh tick; the daemon starts, announces itself and the
# application connects and logs in to the far end.
wait_line "deviceIn start watchdog" 1 40
wait_line "fileManagerDidLoginToRemote" 1 30
ms=$(awk -v a="$(at "deviceIn start watchdog")" -v b="$(at fileManagerDidLoginToRemote)" 'BEGIN { printf "%d", (b - a) * 1000 }')
# Where that time went, from deviceIn on.
for stage in "deviceIn start watchdog" "demon task:" "WLDaemon is alive" "deferredInitialAfterAwakingFromNib" \
  "Remote App Active" "fileManagerDidLoginToRemote"; do
  t=$(at "$stage" || true)
  [ -z "$t" ] || awk -v a="$(at "deviceIn start watchdog")" -v b="$t" -v s="$stage" 'BEGIN { printf "  %6d ms  %s\n", (b - a) * 1000, s }'
done
first=$(daemon_pid)
[ -n "$first" ] || fail "no daemon started from the PlugIns folder"
[ "$(seen "hasEnabledAccessibility: 1")" -ge 1 ] || fail "the daemon did not report input capture"
[ -f "$work/config-left/autostart/MacSorvel.desktop" ] || fail "no login item"
status=$(ctl left status)
grep -q "logged in to the peer: yes" <<<"$status" || fail "the left daemon is not logged in: $status"

# The peer logs in here too: the splash is shown once.
ctl right login >/dev/null || fail "right could not log in"
wait_line "Show connection splash" 1 20
wait_line "remoteDidLoginWithName right" 1 20
ctl left status | grep -q "peer: right" || fail "the left daemon does not name the right one"

# The peer reported its standard folders, drives and misc info: the sidebar holds them, and
# the first misc info after login opened the peer's desktop folder.
desktop=$work/home-right/Desktop
wait_line "set remoteDesktopPath path: $desktop" 1 30
for want in "place Desktop $desktop" "place Documents $work/home-right/Documents" "drive / type"; do
  wait_line "$want" 1 10
done
wait_line "fetchRemoteDirectoryContentsAtPathSync():path: '$desktop'" 1 10
first_fetch=$(grep -m1 -o "fetchRemoteDirectoryContentsAtPathSync():path: '[^']*'" "$log")
[ "$first_fetch" = "fetchRemoteDirectoryContentsAtPathSync():path: '$desktop'" ] \
  || fail "the first listing after login was not the peer's desktop: $first_fetch"

# As a person would: the status window's menu opens the browser, which shows the peer's
# drives and places beside its desktop folder.
xdo() { DISPLAY=${display[left]} xdotool "$@"; }
within 20 xdo search --name '^Link Desk$' || fail "no status window"
status_window=$(xdo search --name '^Link Desk$' | head -n1)
# The connection splash is dismissed first: a click closes it.
shown_windows() { xdo search --onlyvisible --classname MacSorvel 2>/dev/null | grep -vx "$status_window" || true; }
for w in $(shown_windows); do xdo mousemove --window "$w" 10 10 click 1 || true; done
within 10 eval '[ -z "$(shown_windows)" ]' || fail "the connection splash did not close"
# The status menu's first item opens the browser once the peer has said it is not blocked; a
# menu that missed the keys on a busy machine is closed and opened again.
browser_opened=0
for try in 1 2 3; do
  xdo mousemove --window "$status_window" 40 25 click 1
  within 10 eval '[ -n "$(shown_windows)" ]' || fail "the status menu did not open"
  sleep 0.3
  xdo key Down Return
  if within 15 xdo search --onlyvisible --name '^Ferrybox$'; then browser_opened=1; break; fi
  xdo key Escape
done
[ "$browser_opened" = 1 ] || fail "the browser did not open"
sleep 1  # painted
png=${BROWSER_PNG:-$work/browser.png}
mkdir -p "$(dirname "$png")"
DISPLAY=${display[left]} XDG_RUNTIME_DIR=$session "$bin/screen_grab" "$png" || fail "no screenshot of the browser"

# The far end is unplugged and plugged back: the application follows, and logs in again.
"$bin/cable_control" "$work/cable.sock" unplug 1 2>"$work/unplug.err" || fail "cannot unplug the far end: $?: $(cat "$work/unplug.err")"
wait_line "fileManagerRemoteDevUnplug" 1 20
"$bin/cable_control" "$work/cable.sock" plug 1 || fail "cannot plug the far end back"
# Both daemons open their ends again on their own retry timers: slow on a loaded machine.
wait_line "fileManagerDidLoginToRemote" 2 90
within 20 ctl right status || fail "the right daemon does not answer after the plug"

# The daemon is killed: the watchdog starts another, which the application connects to and
# logs in with again, announcing its settings anew.
kill -9 "$first"
wait_line "fileManagerDidLoginToRemote" 3 40
second=$(daemon_pid)
[ -n "$second" ] && [ "$second" != "$first" ] || fail "no new daemon after the kill ($first, ${second:-none})"
[ "$(seen deferredInitialAfterAwakingFromNib)" -ge 2 ] || fail "no second deferred initialisation"
ctl left status | grep -q "logged in to the peer: yes" || fail "the new daemon is not logged in"
[ "$(seen "demon task:")" -eq 2 ] || fail "the watchdog started $(seen "demon task:") daemons, not 2"

# Quit: the daemon is asked to end, and is gone.
kill -TERM "$app_pid"
wait "$app_pid" || fail "the application's status at quit was $?"
within 20 eval '[ -z "$(left_daemons)" ]' || fail "the daemon outlived the application"
grep -q "Demon terminated!!!" "$log" || fail "the daemon was not ended by the application"
echo "ok: deviceIn to connected and logged in: ${ms} ms; unplug, plug and a killed daemon followed"
