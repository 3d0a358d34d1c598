#!/usr/bin/env bash
# Keyboard and mouse switching between two computers: two Xvfb displays, the cable server
# replaying the HID reports that reach the right end into the right display, and a
# WendlarkDemon on each display and private bus. xdotool pushes the left pointer over the
# left edge: the switch messages cross, the left computer's mouse moves the right pointer
# and its keyboard types on the right display; going on past the right display's far edge
# hands control back, and the left mouse moves the left pointer again.
#
#   keymouse_switching.sh BIN_DIR
set -euo pipefail

bin=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/keymouse-switching.XXXXXX")
here=$(dirname "$0")/../../scripts/lib
source "$here/two-computers.sh"
source "$here/switching.sh"

hid_into_right=1
start_two_computers
listen_right_keys
read -r rx0 ry0 < <(pointer right)

switch_to_right
logged left "Hide cursor" || fail "the left cursor was not hidden while the right computer is driven"
# Entering at the right display's right edge: moving left brings the pointer into view there.
move_right_pointer_until -20 0 'x > 700 && x < 1000'
read -r rx ry < <(pointer right)
[ "$rx $ry" != "$rx0 $ry0" ] || fail "the right pointer did not move"
type_on_right hello

switch_back_to_left
logged left "Unhide cursor" || fail "the left cursor was not shown again"
# The left mouse is the left computer's own again: its pointer goes where it is moved and
# stays there (while driving the peer the engine keeps it at the centre), the right one stays.
read -r rx ry < <(pointer right)
DISPLAY=${display[left]} xdotool mousemove 200 150
sleep 0.5
[ "$(pointer left)" = "200 150" ] || fail "the left pointer is not the left computer's own (at $(pointer left))"
[ "$(pointer right)" = "$rx $ry" ] || fail "the right pointer still follows the left mouse"
echo "ok: switched to the right display, moved its pointer, typed 'hello' there, came back"
