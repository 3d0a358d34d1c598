#!/usr/bin/env bash
# Special keys over a chip that announces a multimedia keyboard: the cable's chip says function
# type 0x01, so the left daemon frames its mouse reports with report IDs and sends the media keys
# as consumer reports; the cable's replay reads report IDs. While the left computer drives the
# right one, its mouse still moves the right pointer where it should, and the volume and media
# keys pressed on the left keyboard (the XF86 keys) arrive on the right display as those keys.
# The right desktop's pointer scrolls the natural way (its pointer device's natural-scrolling
# property): the right daemon says so in its misc information and its switch acknowledgement,
# and the left one has it (over the bus) as the peer's direction.
#
#   keymouse_special_keys.sh BIN_DIR
set -euo pipefail

bin=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/keymouse-special.XXXXXX")
here=$(dirname "$0")/../../scripts/lib
cable_args=(--function-type 0x01)
source "$here/two-computers.sh"
source "$here/switching.sh"

# Whether the right display heard this XF86 key pressed and released.
right_heard() {
  grep -A2 "^$1 event" "$work/keys-right.log" | grep -qF "$2)"
}

# Whether a side's daemon has the peer's scrolling direction as given.
peer_scrolls() { bus_call "$1" RemoteMiscInfo | grep -qF "\"remoteScrollDirection\" s \"$2\""; }
sides_ready() { DISPLAY=${display[right]} "$bin/natural_scrolling" 1 >/dev/null || fail "cannot set natural scrolling on the right"; }

hid_into_right=1
start_two_computers
within 30 peer_scrolls left Natural || fail "left does not know the right scrolls naturally: $(bus_call left RemoteMiscInfo)"
within 30 peer_scrolls right Normal || fail "right does not know the left scrolls the usual way: $(bus_call right RemoteMiscInfo)"
logged left "Support multimedia keyboard" || fail "the left daemon did not see the chip's multimedia keyboard"
listen_right_keys

switch_to_right
move_right_pointer_until -20 0 'x > 700 && x < 1000'
# A vertical move stays vertical on the right display (a report read without its ID is
# shifted by a byte: the move would land on the other axis or press a button).
read -r rx0 ry0 < <(pointer right)
dy=15; [ "$ry0" -gt 384 ] && dy=-15
for _ in 1 2 3 4 5; do DISPLAY=${display[left]} xdotool mousemove_relative -- 0 "$dy"; sleep 0.1; done
within 10 bash -c "[ \"\$(DISPLAY=${display[right]} xdotool getmouselocation --shell | sed -n 's/^Y=//p')\" != $ry0 ]" ||
  fail "the right pointer did not move vertically (at $(pointer right))"
read -r rx ry < <(pointer right)
[ $((rx - rx0)) -le 3 ] && [ $((rx0 - rx)) -le 3 ] || fail "a vertical move went sideways on the right ($rx0,$ry0 -> $rx,$ry)"
[ $(((ry - ry0) * dy)) -gt 0 ] || fail "a vertical move went the wrong way on the right ($rx0,$ry0 -> $rx,$ry)"

for key in XF86AudioRaiseVolume XF86AudioLowerVolume XF86AudioMute XF86AudioPlay XF86AudioNext; do
  DISPLAY=${display[left]} xdotool key "$key"
  within 20 right_heard KeyPress "$key" || fail "$key pressed on the left did not arrive on the right"
  within 20 right_heard KeyRelease "$key" || fail "$key was not released on the right"
done
# The right's switch acknowledgement carried its direction too.
logged left "Param_ScrollDirection:Natural" || fail "the right's acknowledgement did not say it scrolls naturally"
# Plain keys still travel as keyboard reports beside them.
type_on_right abc
switch_back_to_left
echo "ok: report IDs read, pointer moved right, volume and media keys arrived as themselves, the right's natural scrolling known on the left"
