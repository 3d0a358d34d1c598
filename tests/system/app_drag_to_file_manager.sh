#!/usr/bin/env bash
# The peer's files dragged out of the application's browser into a desktop file manager
# (PCManFM), as a person does it: MacSorvel started on the left computer with the real daemons
# and the cable server, the browser opened from the status menu, PCManFM showing a folder of
# the left computer beside it on the same display. xdotool makes, in one session:
#   1. a drag cancelled with Escape while over PCManFM (nothing arrives);
#   2.-4. three drags of three different rows dropped into PCManFM's folder: each one delivers
#      its own file, byte-identical to the peer's.
# The application and PCManFM are both still running at the end.
#
#   app_drag_to_file_manager.sh BIN_DIR
set -euo pipefail

bin=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/app-drag-fm.XXXXXX")
source "$(dirname "$0")/../../scripts/lib/two-computers.sh"
source "$(dirname "$0")/../../scripts/lib/app-left.sh"
command -v pcmanfm >/dev/null || fail "no pcmanfm (scripts/setup installs it)"

# The right computer's desktop: enough files to fill the browser's list, each its own bytes.
peer=$work/home-right/Desktop
mkdir -p "$peer"
for i in $(seq -w 1 40); do head -c $((3000 + 10#$i * 517)) /dev/urandom >"$peer/file-$i.bin"; done
start_app_left_logged_in "$peer"
open_browser_from_status_menu
xdo windowmove "$browser" 0 0 windowsize "$browser" 560 740

# PCManFM on the same display, showing an empty folder of the left computer.
target=$work/home-left/Dropped
start_file_manager_left "$target" 600 40 400 600
sleep 2
DISPLAY=${display[left]} "$bin/screen_grab" "$work/before.png" || true

# Presses at ($1, $2) in the browser's list, carries the row past the drag distance and over
# PCManFM's folder, and moves there a while (PCManFM asks what is dragged while it moves).
carry() {
  local x=$1 y=$2 dx px
  xdo mousemove "$x" "$y"
  sleep 0.3
  xdo mousedown 1
  sleep 0.3
  for dx in 5 10 20 40; do xdo mousemove "$((x + dx))" "$y"; sleep 0.1; done
  for px in 450 600 700 760 800; do xdo mousemove "$px" 400; sleep 0.2; done
  for px in 801 805 800 795 800; do xdo mousemove "$px" 420; sleep 0.4; done
}
# The selection XDND uses has an owner only while a drag runs.
dragging() { DISPLAY=${display[left]} "$bin/selection_owner"; }
files_in_target() { find "$target" -type f | wc -l; }
# At least $1 files have arrived (counted anew at each try).
has_files() { [ "$(files_in_target)" -ge "$1" ]; }

# Whether a drag runs now: when it does not, a screenshot is kept and the run fails.
must_be_dragging() {
  local owner
  owner=$(dragging || true)
  [ -n "$owner" ] && [ "$owner" != 0 ] && return 0
  DISPLAY=${display[left]} "$bin/screen_grab" "$work/stuck.png" || true
  xdo mouseup 1
  fail "$1 did not start (nobody owns XdndSelection)"
}

# 1: a drag cancelled with Escape over PCManFM.
carry 300 300
must_be_dragging "the drag to be cancelled"
xdo key Escape
sleep 0.3
xdo mouseup 1
sleep 3
[ "$(files_in_target)" = 0 ] || fail "the cancelled drag delivered: $(ls "$target")"

# 2.-4.: three rows, each dropped into the folder.
n=0
for y in 260 380 500; do
  carry 300 "$y"
  must_be_dragging "drag $((n + 1))"
  xdo mouseup 1
  n=$((n + 1))
  within 120 has_files "$n" || fail "drag $n delivered nothing: $(ls -la "$target"; tail -20 "$log")"
  sleep 1
done
DISPLAY=${display[left]} "$bin/screen_grab" "${DRAG_PNG:-$work/after.png}" || true
[ "$(files_in_target)" = 3 ] || fail "three drops delivered $(files_in_target) files: $(ls "$target")"
for f in "$target"/*; do
  name=$(basename "$f")
  cmp "$peer/$name" "$f" || fail "$name arrived changed"
done
[ "$(ls "$target" | sort -u | wc -l)" = 3 ] || fail "the drops did not deliver three different files"
kill -0 "$app_pid" || fail "the application ended"
kill -0 "$fm_pid" || fail "PCManFM ended: $(tail -5 "$work/pcmanfm.log")"

kill -TERM "$app_pid"
wait "$app_pid" || fail "the application's status at quit was $?"
echo "ok: a cancelled drag, then three drags of three rows into PCManFM in one session, each delivered its own file"
