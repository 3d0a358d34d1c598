#!/usr/bin/env bash
# Clicks, the wheel and drags reach the other computer: two Xvfb displays, the cable server
# replaying the reports that reach the right end into the right display, a WendlarkDemon on each.
# While the left computer drives the right one, xdotool clicks every button, turns the wheel both
# ways and sideways, double-clicks, clicks with control held and drags on the left display; a
# listener on the right display's root window (xev) hears the presses and releases, in order.
# Then the right desktop scrolls the natural way: after the next switch the left computer's
# wheel turns the right one the other way round.
#
#   keymouse_clicks.sh BIN_DIR
set -euo pipefail

bin=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/keymouse-clicks.XXXXXX")
here=$(dirname "$0")/../../scripts/lib
source "$here/two-computers.sh"
source "$here/switching.sh"

# The right display's button events since the listener started, one a line:
# "P|R BUTTON STATE ROOT_X" (press or release, X button number, modifier state, root x).
right_button_events() {
  awk '/^Button(Press|Release) event/ { kind = ($1 == "ButtonPress") ? "P" : "R"; next }
       kind && /root:\(/ { x = $0; sub(/.*root:\(/, "", x); sub(/,.*/, "", x) }
       kind && /state 0x/ { s = $0; sub(/.*state /, "", s); sub(/,.*/, "", s)
                            b = $0; sub(/.*button /, "", b); sub(/,.*/, "", b)
                            print kind, b, s, x; kind = "" }' "$work/buttons-right.log"
}
# The same as one word per event: "P1 R1 P3 R3 ...".
right_buttons() { right_button_events | awk '{ printf "%s%s%s", (NR > 1 ? " " : ""), $1, $2 }'; }

right_heard_exactly() { [ "$(right_buttons)" = "$1" ]; }

# Waits until the right display has heard exactly the events heard so far plus the expected ones.
heard=""
expect_right() {
  local want="${heard:+$heard }$1"
  within 20 right_heard_exactly "$want" || fail "$2: the right display heard '$(right_buttons)', expected '$want'"
  heard=$want
}

left_do() { DISPLAY=${display[left]} xdotool "$@"; }

acknowledgements() { grep -cF "NP_Cmd:Cmd_Get_KM_Switch_Acknowlege" "$work/daemon-left.log" || true; }
more_acknowledgements_than() { [ "$(acknowledgements)" -gt "$1" ]; }

# The wheel is read at most every few ticks of a 60th of a second: turns a person makes are
# further apart than that, and so are these.
wheel() { sleep 0.2; left_do click "$1"; }

hid_into_right=1
start_two_computers
DISPLAY=${display[right]} xev -root -event button >"$work/buttons-right.log" 2>&1 & pids+=($!)
# The listener is there once it hears a click made on the right display itself.
listener_hears() { DISPLAY=${display[right]} xdotool click 2; grep -q '^ButtonRelease' "$work/buttons-right.log"; }
within 20 listener_hears || fail "no button listener on the right display"
heard=$(right_buttons)

switch_to_right
move_right_pointer_until -20 0 'x > 600 && x < 900'

left_do click 1
expect_right "P1 R1" "left click"
logged left "mouse down 1" || fail "the left daemon did not log the left button"
left_do click 3
expect_right "P3 R3" "right click"
left_do click 2
expect_right "P2 R2" "middle click"
wheel 4
expect_right "P4 R4" "wheel up"
wheel 5
expect_right "P5 R5" "wheel down"
# The report has no horizontal wheel: a sideways turn sends nothing (in particular no
# vertical step); the click after it is the next thing the right display hears.
wheel 6
wheel 7
left_do click 1
expect_right "P1 R1" "sideways wheel, then a click"
left_do click --repeat 2 --delay 120 1
expect_right "P1 R1 P1 R1" "double click"

# Control held: the press arrives with the control modifier down on the right display.
left_do keydown ctrl
left_do click 1
left_do keyup ctrl
expect_right "P1 R1" "control-click"
read -r _ _ state _ < <(right_button_events | tail -n 2 | head -n 1)
(( state & 0x4 )) || fail "the control-click arrived without control held (state $state)"

# A drag: the button stays down while the pointer moves, and is let go elsewhere.
left_do mousedown 1
expect_right "P1" "drag press"
for _ in 1 2 3 4; do left_do mousemove_relative -- -15 0; sleep 0.05; done
left_do mouseup 1
expect_right "R1" "drag release"
read -r _ _ _ x_down < <(right_button_events | tail -n 2 | head -n 1)
read -r _ _ _ x_up < <(right_button_events | tail -n 1)
[ "$x_up" -lt "$x_down" ] || fail "the drag did not move the right pointer with the button held ($x_down -> $x_up)"

# The right desktop now scrolls the natural way; the next switch tells the left computer so.
switch_back_to_left
DISPLAY=${display[right]} "$bin/natural_scrolling" 1 >/dev/null || fail "cannot set natural scrolling on the right"
acks=$(acknowledgements)
switch_out
within 30 more_acknowledgements_than "$acks" || fail "the right computer did not acknowledge the second switch"
move_right_pointer_until -20 0 'x > 600 && x < 900'
wheel 4
expect_right "P5 R5" "wheel up, natural on the right"
wheel 5
expect_right "P4 R4" "wheel down, natural on the right"
logged left "Remote scroll direction is naturel" || fail "the left daemon did not log the reversed wheel"
echo "ok: buttons, wheel, double click, control-click and drag reached the right display in order"
