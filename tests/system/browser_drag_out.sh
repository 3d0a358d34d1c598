#!/usr/bin/env bash
# The peer's items dragged out of the browser with the mouse and dropped on another program,
# as a person drags them to the desktop's file manager: two computers (the cable server and a
# daemon on each end, on private buses), and on an X display of their own the browser's code
# (macsorvel_ops_driver, its window on the display) showing a folder of the right computer
# and a small drop target that takes files the way a file manager does (XDND, text/uri-list).
# xdotool presses on the folder's row, moves onto the target and lets go; the target asks for
# the file list at the drop, which downloads the folder into the browser's private folder,
# and copies it from there. This is done twice in one session: the first target also asks
# for the list while the pointer moves over it, as some file managers do. The copy is checked on disk, and the private folder is gone once
# the browser quits. Neither target takes the direct save: each is entered again with the file
# list. A third target asks for the list at the drop and stops waiting at once: the files are
# moved to the Downloads folder, the person is told so, and they are still there after quit.
#
#   browser_drag_out.sh BIN_DIR
set -euo pipefail

bin=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/browser-drag-out.XXXXXX")
source "$(dirname "$0")/../../scripts/lib/two-computers.sh"
source "$(dirname "$0")/../../scripts/lib/drag-out.sh"
start_two_computers

peer=$work/right-files
mkdir -p "$peer/Report/img" "$work/dropped"
echo "quarterly" >"$peer/Report/summary.txt"
head -c 400000 /dev/urandom >"$peer/Report/img/chart.raw"
echo "other" >"$peer/other.txt"

start_drag_display
start_drag_source "$peer" Report
read -r _ row_x row_y < <(grep '^row ' "$work/source.out")

# One drag with the mouse from the folder's row onto a new drop target ($1: its output name,
# $2: where it copies to, $3: "peek" for a target that asks for the list while the pointer moves).
drag_to() {
  local out=$work/$1.out
  "$bin/xdnd_drop_target" 900 100 300 300 "$2" 180 ${3:-} >"$out" 2>"$work/$1.log" & target_pid=$!
  pids+=($target_pid)
  within 20 grep -q '^ready' "$out" || fail "the drop target $1 did not start"
  # Press on the row, move out of the window in steps (past the drag distance), onto the
  # target; let go once the target has taken part in the drag.
  press_and_carry "$row_x" "$row_y"
  within 20 grep -q '^enter' "$out" || { xdotool mouseup 1; fail "the drag never reached $1: $(cat "$out")"; }
  # The source sends a new position only once it has the target's answer to the last one:
  # two answered positions mean the source knows the drop is accepted.
  accepted() { [ "$(grep -c '^accept' "$out")" -ge 2 ]; }
  # (It is entered again with the file list once it has refused the direct save a while.)
  for y in 260 265 270 275 280 285 290 295 300 305 310 315 320 325 330 335 340 345 350 355; do
    accepted && break
    xdotool mousemove 1050 "$y"
    sleep 0.3
  done
  within 10 accepted || { xdotool mouseup 1; fail "$1 never accepted the drag: $(cat "$out")"; }
  xdotool mouseup 1

  within 150 bash -c "! kill -0 $target_pid" || fail "$1 got no files in time: $(cat "$out")"
  local rc=0
  wait "$target_pid" || rc=$?
  [ "$rc" = 0 ] || fail "$1 ended with $rc: $(cat "$out")"
  grep -q '^enter.* text/uri-list' "$out" || fail "no file list offered to $1: $(grep '^enter' "$out")"
  [ "$(grep -c '^url ' "$out")" = 1 ] || fail "the drop on $1 answered: $(grep '^url ' "$out")"
  diff -r "$peer/Report" "$2/Report" || fail "the folder dropped on $1 differs"
  [ ! -e "$2/other.txt" ] || fail "an item that was not dragged came along to $1"
}

# The first target asks for the list while the pointer is still moving; a second drag in the
# same session, to a target that asks only at the drop, gets its own list all the same.
mkdir -p "$work/dropped2"
drag_to first "$work/dropped" peek
grep -q '^peeked' "$work/first.out" || fail "the first target did not ask for the list while moving: $(cat "$work/first.out")"
drag_to second "$work/dropped2"

# A target that stops waiting: the browser tells where the downloaded files are.
"$bin/xdnd_drop_target" 900 100 300 300 "$work/dropped3" 60 giveup >"$work/third.out" 2>"$work/third.log" & target_pid=$!
pids+=($target_pid)
within 20 grep -q '^ready' "$work/third.out" || fail "the drop target third did not start"
press_and_carry "$row_x" "$row_y"
for y in 260 265 270 275 280 285 290 295 300 305 310 315 320 325 330 335 340 345 350 355; do
  [ "$(grep -c '^accept' "$work/third.out")" -ge 2 ] && break
  xdotool mousemove 1050 "$y"
  sleep 0.3
done
[ "$(grep -c '^accept' "$work/third.out")" -ge 2 ] || { xdotool mouseup 1; fail "third never accepted: $(cat "$work/third.out")"; }
xdotool mouseup 1
within 30 grep -q '^gave up' "$work/third.out" || fail "third did not give up: $(cat "$work/third.out")"
within 60 grep -q 'alert: The program the items were dropped on stopped waiting' "$work/source.log" ||
  fail "nobody was told that third stopped waiting: $(tail -5 "$work/source.log")"
kept=$(sed -n 's/.*They were moved to "\(.*\)", where they stay\..*/\1/p' "$work/source.log" | head -n1)
[ "$kept" = "$work/home-left/Downloads" ] || fail "the files were not kept in the Downloads folder: $(grep alert: "$work/source.log")"

stop_drag_source 2  # it showed that alert
# Where the person was told the files are, they still are once the browser has quit.
diff -r "$peer/Report" "$kept/Report" || fail "the files the person was pointed to differ or went at quit"
for t in first second; do
  grep -q "^url file://.*/Report$" "$work/$t.out" || fail "the list to $t names $(grep '^url ' "$work/$t.out")"
done
echo "ok: a folder of the other computer dragged twice with the mouse, onto a target that asks while the pointer moves and onto one that asks at the drop, arrived at both"
