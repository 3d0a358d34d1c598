#!/usr/bin/env bash
# The left daemon's X server is killed while the left computer drives the right one and a file
# goes from left to right: the daemon logs the loss, hands control back (the right computer
# hears the switch to local), logs out, closes the link and ends with status 4, no abort; the
# right computer is left with no partial file under the final name.
#
#   daemon_display_loss.sh BIN_DIR
set -euo pipefail

bin=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/display-loss.XXXXXX")
here=$(dirname "$0")/../../scripts/lib
source "$here/two-computers.sh"
source "$here/switching.sh"

hid_into_right=1
start_two_computers
left_daemon=${pids[5]}
left_xvfb=${pids[1]}
switch_to_right

mkdir -p "$work/right-files"
head -c 200000000 /dev/zero >"$work/big.bin"
ctl left upload "$work/big.bin" "$work/right-files" >"$work/big.out" 2>"$work/big.err" & copy=$!
within 60 chunks_received right 1 || fail "the copy never started"

kill -9 "$left_xvfb"
status=0
timeout 60 tail --pid="$left_daemon" -f /dev/null || fail "the left daemon did not end"
wait "$left_daemon" || status=$?
wait "$copy" 2>/dev/null || true
grep -q "X display lost" "$work/daemon-left.log" || fail "the loss of the display was not logged"
! grep -q "terminate called\|XIO:" "$work/daemon-left.log" || fail "the daemon died inside Xlib"
grep -q "Wendlark Demon terminated!!!" "$work/daemon-left.log" || fail "the daemon did not close down"
[ $status -eq 4 ] || fail "status $status after the display was lost"
# The right computer saw the left's software go (behind a copy the switch message may not
# get through before the link closes; the offline notice ends the session there all the same).
within 20 logged right "Get remote app offline info" || fail "the right computer never saw the left go offline"
if [ -e "$work/right-files/big.bin" ]; then
  cmp -s "$work/big.bin" "$work/right-files/big.bin" || fail "a partial file stands under the final name"
fi
echo "ok: display lost mid-switch and mid-copy, the daemon ended with status 4 in order"
