#!/usr/bin/env bash
# The peer's files dragged out of the application's browser into a desktop file manager
# (PCManFM), as a person does it: MacSorvel started on the left computer with the real daemons
# and the cable server, the browser opened from the status menu, PCManFM showing a folder of
# the left computer beside it on the same display. PCManFM takes the direct save: the drop
# names its folder and the application downloads the items there itself. xdotool makes, in
# one session:
#   1. a drag cancelled with Escape while over PCManFM (nothing arrives);
#   2.-4. three drags of three different rows dropped into PCManFM's folder: each one delivers
#      its own file, byte-identical to the peer's. The second names a file the folder already
#      holds: the application's overwrite panel asks, and Replace (clicked) puts the peer's
#      file in its place. The third is a 300 MiB file.
# Nothing is left in the application's private folder, and the application and PCManFM are
# both still running at the end.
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
# The large file sorts first: the top row.
big=file-00-large.bin
head -c $((300 * 1024 * 1024)) /dev/urandom >"$peer/$big"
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

# The application's copy panels ("Copy": progress, and the overwrite question) on screen.
copy_panels() { xdo search --onlyvisible --name '^Copy$' 2>/dev/null || true; }
no_copy_panel() { [ -z "$(copy_panels)" ]; }
# The overwrite question: the panel of that size (the progress panel has its own).
overwrite_panel() {
  local w
  for w in $(copy_panels); do
    xdo getwindowgeometry "$w" | grep -q 'Geometry: 460x140' && { echo "$w"; return 0; }
  done
  return 1
}
# The file $1 of the folder is the peer's, byte for byte.
arrived() { cmp -s "$peer/$1" "$target/$1"; }
grab() { DISPLAY=${display[left]} "$bin/screen_grab" "$1" || true; }
drop_row() {
  carry 300 "$1"
  must_be_dragging "the drag of row $1"
  xdo mouseup 1
}

# The folder already holds a file of the name the third row carries, with other bytes.
existing=file-17.bin
head -c 999 /dev/urandom >"$target/$existing"

# 2: a row into the folder.
drop_row 260
within 60 has_files 2 || fail "the second drag delivered nothing: $(ls -la "$target"; tail -20 "$log")"
first=$(ls "$target" | grep -vx "$existing" | head -n1)
within 30 arrived "$first" || fail "$first arrived changed"
within 30 no_copy_panel || fail "the copy panel stayed up"

# 3: the row whose name the folder holds: the overwrite panel asks; Replace is clicked.
drop_row 380
within 60 overwrite_panel || { grab "$work/no-question.png"; fail "no overwrite question for $existing: $(tail -20 "$log")"; }
panel=$(overwrite_panel)
grab "${QUESTION_PNG:-$work/question.png}"
cmp -s "$peer/$existing" "$target/$existing" && fail "$existing was replaced before the answer"
# Replace: the panel's last button, at its lower right.
xdo mousemove --window "$panel" 412 118 click 1
within 60 arrived "$existing" || fail "$existing was not replaced by the peer's: $(tail -20 "$log")"
within 30 no_copy_panel || fail "a copy panel stayed up after the replace"

# 4: the 300 MiB file, the top row.
sleep 1
drop_row 107
large_from=$SECONDS
within 90 arrived "$big" || fail "$big did not arrive whole: $(ls -la "$target"; tail -20 "$log")"
within 30 no_copy_panel || fail "the copy panel stayed up after the large file"
large_seconds=$((SECONDS - large_from))
sleep 1
grab "${DRAG_PNG:-$work/after.png}"
[ "$(files_in_target)" = 3 ] || fail "the drops left $(files_in_target) files: $(ls "$target")"
for f in "$target"/*; do
  name=$(basename "$f")
  cmp "$peer/$name" "$f" || fail "$name arrived changed"
done
# Nothing was staged on the way: the folder of the drop was the destination.
staged=$(find "$work/run-left" -path '*/open-*' -type f 2>/dev/null | head -n3)
[ -z "$staged" ] || fail "files were staged in the private folder: $staged"
kill -0 "$app_pid" || fail "the application ended"
kill -0 "$fm_pid" || fail "PCManFM ended: $(tail -5 "$work/pcmanfm.log")"

kill -TERM "$app_pid"
wait "$app_pid" || fail "the application's status at quit was $?"
echo "ok: a cancelled drag, then three drags into PCManFM in one session (one over a file the folder held, replaced through the overwrite panel, then a 300 MiB file), each delivered byte for byte into the folder of the drop (the large one ${large_seconds} s after the drop)"
