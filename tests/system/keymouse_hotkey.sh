#!/usr/bin/env bash
# The hotkey (Option+S) at every press, as a person uses it: two Xvfb displays, the cable
# server replaying the left's reports into the right display, a WendlarkDemon on each, and no
# application (so going out by hotkey is refused and coming back is not).
#   1. Pressed twice with nothing switched: each press reaches the daemon's hotkey, nothing
#      switches, and the S typed with it lands nowhere.
#   2. Three times: cross the left edge to the right computer (typing lands there), wait, press
#      the hotkey: control is back on the left, and typing lands on the left display only.
# No word typed contains an S: a plain S on its own must not be what frees the hotkey.
#
#   keymouse_hotkey.sh BIN_DIR
set -euo pipefail

bin=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/keymouse-hotkey.XXXXXX")
here=$(dirname "$0")/../../scripts/lib
source "$here/two-computers.sh"
source "$here/switching.sh"

left_do() { DISPLAY=${display[left]} xdotool "$@"; }
# How many times the left daemon's log has this line (fixed string).
count_left() { grep -cF -- "$1" "$work/daemon-left.log" || true; }
hotkeys_reach() { [ "$(count_left "===Hotkey====")" -ge "$1" ]; }
left_typed_has() { typed left | grep -qF -- "$1"; }

hid_into_right=1
start_two_computers
listen_right_keys
listen_keys left

# 1. Nothing switched: the hotkey runs each time and switches nothing.
for n in 1 2; do
  left_do key alt+s
  within 10 hotkeys_reach "$n" || fail "hotkey press $n with nothing switched did not reach the daemon"
  within 10 eval '[ "$(count_left "OnHotKey return")" -ge '"$n"' ]' || fail "hotkey press $n was not refused"
  local_switched || fail "hotkey press $n switched out without an application"
done
[[ "$(typed left)$(right_typed)" != *s* ]] || fail "the hotkey's S was typed somewhere: left '$(typed left)', right '$(right_typed)'"

# 2. Out by the edge, back by the hotkey, three times; each time the keyboard types where the
#    person now works.
words=(one two three)
for round in 1 2 3; do
  if [ "$round" = 1 ]; then switch_to_right; else switch_out; fi
  type_on_right "r${words[round - 1]}"
  sleep 1  # the person looks at the right computer before pressing the hotkey
  before=$(count_left "===Hotkey====")
  left_do key alt+s
  within 10 hotkeys_reach $((before + 1)) || fail "round $round: the hotkey after the edge switch did not reach the daemon"
  within 20 local_switched || fail "round $round: the hotkey did not bring control back to the left"
  word="l${words[round - 1]}"
  left_do type --delay 40 "$word"
  within 20 left_typed_has "$word" || fail "round $round: '$word' typed after the hotkey did not land on the left (got '$(typed left)')"
  ! right_typed_has "$word" || fail "round $round: '$word' typed after the hotkey also reached the right"
done
echo "ok: the hotkey ran at every press, nothing switched out without an application, and three edge switches came back by hotkey"
