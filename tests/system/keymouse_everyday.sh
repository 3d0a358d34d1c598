#!/usr/bin/env bash
# A person's session across the two computers: two Xvfb displays, the cable server replaying the
# reports that reach the right end into the right display, a WendlarkDemon on each. While the
# left computer drives the right one:
#   1. text with capitals and symbols typed on the left arrives on the right as those keys;
#   2. a drag with shift held (shift-drag) arrives as a press, moves and a release, with shift
#      held on the right the whole time, and nothing stays down afterwards;
#   3. the hotkey (Option+S) brings control back (taking it out by hotkey is the application's
#      decision, and no application runs here);
#   4. the far end unplugged in the middle of a drag: control comes back to the left, and no
#      button or key stays held on either display (the right one's HID device is gone, as a
#      USB mouse pulled out); after the end is plugged back a click still arrives whole.
#
#   keymouse_everyday.sh BIN_DIR
set -euo pipefail

bin=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/keymouse-everyday.XXXXXX")
here=$(dirname "$0")/../../scripts/lib
source "$here/two-computers.sh"
source "$here/switching.sh"

left_do() { DISPLAY=${display[left]} xdotool "$@"; }
# What a display holds down (grab_probe held: "buttons ..." and "keys ..."); succeeds when nothing.
nothing_held() { DISPLAY=${display[$1]} "$bin/grab_probe" held >/dev/null; }
held_text() { DISPLAY=${display[$1]} "$bin/grab_probe" held | tr '\n' ' '; }

# The key names pressed on the right display since the listener started (shift keys left
# out), one word each.
right_keys() {
  awk '/^KeyPress event/ { p = 1; next }
       p && /keysym 0x/ { k = $0; sub(/.*keysym 0x[0-9a-f]*, /, "", k); sub(/\).*/, "", k)
                          if (k !~ /^Shift_/ && k != "F12") printf "%s ", k; p = 0 }' "$work/keys-right.log"
}
right_keys_end_with() { [[ "$(right_keys)" == *"$1" ]]; }

# The right display's button events, one word each: "P1 R1 ..." with "+s" when shift was held.
right_buttons() {
  awk '/^Button(Press|Release) event/ { kind = ($1 == "ButtonPress") ? "P" : "R"; next }
       kind && /state 0x/ { s = $0; sub(/.*state /, "", s); sub(/,.*/, "", s)
                            b = $0; sub(/.*button /, "", b); sub(/,.*/, "", b)
                            printf "%s%s%s ", kind, b, (index("13579bdf", substr(s, length(s), 1)) ? "+s" : ""); kind = "" }' \
    "$work/buttons-right.log"
}
right_buttons_end_with() { [[ "$(right_buttons)" == *"$1" ]]; }

hid_into_right=1
start_two_computers
listen_right_keys
DISPLAY=${display[right]} xev -root -event button >"$work/buttons-right.log" 2>&1 & pids+=($!)
listener_hears() { DISPLAY=${display[right]} xdotool click 2; grep -q '^ButtonRelease' "$work/buttons-right.log"; }
within 20 listener_hears || fail "no button listener on the right display"

switch_to_right
move_right_pointer_until -20 0 'x > 600 && x < 900'

# 1. Capitals and symbols.
left_do type --delay 60 'Hi! A-b_C@1'
want='H i exclam space A minus b underscore C at 1 '
within 30 right_keys_end_with "$want" || fail "typed text arrived as '$(right_keys)', expected '$want'"
within 10 nothing_held right || fail "keys stayed held on the right after typing: $(held_text right)"

# 2. Shift-drag.
left_do keydown shift
left_do mousedown 1
for _ in 1 2 3 4; do left_do mousemove_relative -- -15 0; sleep 0.05; done
left_do mouseup 1
left_do keyup shift
within 20 right_buttons_end_with "P1+s R1+s " || fail "the shift-drag arrived as '$(right_buttons)'"
within 10 nothing_held right || fail "something stayed held on the right after the shift-drag: $(held_text right)"

# 3. The hotkey back; out again by the edge.
left_do key alt+s
within 20 local_switched || fail "the hotkey did not bring control back"
within 10 nothing_held right || fail "something stayed held on the right after the hotkey: $(held_text right)"
switch_out
move_right_pointer_until -20 0 'x > 300 && x < 900'

# 4. The far end unplugged in the middle of a drag.
left_do mousedown 1
within 20 right_buttons_end_with "P1 " || fail "the drag's press did not arrive: '$(right_buttons)'"
left_do mousemove_relative -- -15 0
"$bin/cable_control" "$work/cable.sock" unplug 1 || fail "cannot unplug the far end"
for _ in 1 2 3 4 5; do left_do mousemove_relative -- -15 0; sleep 0.1; done
within 20 local_switched || fail "the unplug did not bring control back"
left_do mouseup 1
within 10 nothing_held right || fail "the right display kept a button or key held after the unplug: $(held_text right)"
within 10 nothing_held left || fail "the left display kept a button or key held: $(held_text left)"
"$bin/cable_control" "$work/cable.sock" plug 1 || fail "cannot plug the far end back"
within 30 ctl left login >/dev/null || fail "left could not log in again"
within 30 ctl right login >/dev/null || fail "right could not log in again"
switch_out
move_right_pointer_until -20 0 'x > 300 && x < 900'
left_do click 3
within 20 right_buttons_end_with "P3 R3 " || fail "a click after the replug arrived as '$(right_buttons)'"
within 10 nothing_held right || fail "something stayed held on the right at the end: $(held_text right)"
echo "ok: text, shift-drag, hotkey out and back, unplug mid-drag: all arrived, nothing held"
