#!/usr/bin/env bash
# The left computer's keyboard and pointer are never left grabbed, as a third X client
# (grab_probe) sees them: two Xvfb displays, the cable server replaying the left's reports into
# the right display, a WendlarkDemon on each.
#   1. Another client holds the left keyboard when the switch happens: once it lets go
#      the daemon takes the capture (the probe is refused), and keys then reach only the peer.
#   2. The hotkey (Option+S) switches back while the keyboard is captured.
#   3. The far end unplugged while the peer is driven: control comes back, the grabs go.
#   4. TerminateDemon over the bus while the peer is driven: IsSwitchToRemote answers false, the
#      grabs are gone, and the peer handled the logout sent before the link closed.
#
#   keymouse_grabs.sh BIN_DIR
set -euo pipefail

bin=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/keymouse-grabs.XXXXXX")
here=$(dirname "$0")/../../scripts/lib
source "$here/two-computers.sh"
source "$here/switching.sh"

probe() { DISPLAY=${display[$1]} "$bin/grab_probe" try; }
left_free() { probe left >/dev/null; }
left_captured() { ! probe left >/dev/null; }
# The keyboard itself taken (the pointer's grab alone is not capture).
left_keyboard_captured() { [[ $(probe left) == *"keyboard AlreadyGrabbed"* ]]; }
hid_into_right=1
start_two_computers
listen_right_keys
left_free || fail "the left keyboard and pointer are grabbed before any switch: $(probe left)"

# 1. A refused capture is taken as soon as the holder lets go.
DISPLAY=${display[left]} "$bin/grab_probe" hold "$work/release-holder" >"$work/holder.out" & holder=$!; pids+=($holder)
within 10 grep -q held "$work/holder.out" || fail "the holder did not get the keyboard"
switch_to_right
within 10 logged left "Input: capture refused" || fail "the refused capture was not logged"
sleep 1.5  # several ticks of the tap timer with the capture refused
touch "$work/release-holder"
wait "$holder" || fail "the holder failed"
within 5 left_keyboard_captured || fail "the keyboard was not taken after the holder let go: $(probe left)"
within 5 logged left "Input: capture taken" || fail "the capture taken again was not logged"
type_on_right abc
switch_back_to_left
within 10 left_free || fail "the grabs stayed after control came back: $(probe left)"

# 2. The hotkey (Option+S, with no application to change it) brings control back while the
#    keyboard is captured.
switch_out
within 5 left_captured || fail "no capture after the second switch: $(probe left)"
DISPLAY=${display[left]} xdotool key alt+s
within 20 local_switched || fail "the hotkey did not switch back"
within 10 left_free || fail "the grabs stayed after the hotkey switched back: $(probe left)"

# 3. The far end unplugged while driving it.
switch_out
within 5 left_captured || fail "no capture after the third switch"
"$bin/cable_control" "$work/cable.sock" unplug 1 || fail "cannot unplug the far end"
within 20 local_switched || fail "the far-end unplug did not end the switched state"
within 10 left_free || fail "the grabs stayed after the far end was unplugged: $(probe left)"
"$bin/cable_control" "$work/cable.sock" plug 1 || fail "cannot plug the far end back"
within 30 ctl left login >/dev/null || fail "left could not log in again"
within 30 ctl right login >/dev/null || fail "right could not log in again"

# 4. TerminateDemon while driving the peer.
switch_out
within 5 left_captured || fail "no capture after the fourth switch"
bus_call left TerminateDemon >/dev/null || fail "TerminateDemon failed"
local_switched || fail "IsSwitchToRemote still true after TerminateDemon"
left_free || fail "the grabs stayed after TerminateDemon: $(probe left)"
within 10 logged right "remoteDidLogoutWithName" || fail "the peer never handled the logout"
echo "ok: refused capture retaken, the hotkey switches back, far-end unplug and TerminateDemon release the grabs"
