#!/usr/bin/env bash
# The cable server outlives the X display it replays keyboard and mouse reports into: two
# computers (two Xvfb displays, a WendlarkDemon on each) share a cable whose HID replay goes
# into a third Xvfb. That display's server is killed while the cable serves; the cable server
# logs the loss and goes on: both daemons stay connected and logged in, a listing of the right
# computer's folder still comes back to the left one, and keyboard and mouse reports sent
# afterwards (the left computer driving the right one) end nothing.
#
#   cable_hid_display_loss.sh BIN_DIR
set -euo pipefail

bin=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/cable-hid-loss.XXXXXX")
here=$(dirname "$0")/../../scripts/lib
source "$here/two-computers.sh"
source "$here/switching.sh"

# The replay's own display, up before the cable starts.
sides_ready() {
  "${x_server[@]}" -screen 0 800x600x24 3>"$work/display-hid" 2>"$work/xvfb-hid.log" & hid_xvfb=$!
  pids+=($hid_xvfb)
  within "$start_limit" test -s "$work/display-hid" || fail "no X display for the replay"
  cable_args+=(--hid-display ":$(head -n1 "$work/display-hid")")
}

connected_and_logged_in() {
  local s
  s=$(ctl "$1" status) && grep -q "^connected: yes" <<<"$s" && grep -q "^logged in to the peer: yes" <<<"$s"
}
cable_logged() { grep -qF -- "$1" "$work/cable.log"; }

start_two_computers
mkdir -p "$work/right-share"
echo hello >"$work/right-share/note.txt"
ctl left ls "$work/right-share" | grep -q note.txt || fail "no listing of the right folder before the loss"

kill -9 "$hid_xvfb"
within 20 cable_logged "HID replay stopped" || fail "the cable server did not log the loss of its display"
cable_logged "X display :$(head -n1 "$work/display-hid") lost" || fail "the lost display was not named"
kill -0 "$cable" 2>/dev/null || fail "the cable server ended with its display"

# Reports keep coming to the cable: they are dropped, nothing else changes.
switch_to_right
DISPLAY=${display[left]} xdotool type --delay 30 abc
DISPLAY=${display[left]} xdotool click 1
switch_back_to_left
kill -0 "$cable" 2>/dev/null || fail "the cable server ended on a report after the loss"
! cable_logged "XIO" || fail "the cable server died inside Xlib"

for side in left right; do
  connected_and_logged_in "$side" || fail "$side lost its link: $(ctl "$side" status)"
done
ctl left ls "$work/right-share" | grep -q note.txt || fail "no listing of the right folder after the loss"
echo "ok: the cable server went on without its replay display"
