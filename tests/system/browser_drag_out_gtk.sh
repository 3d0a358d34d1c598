#!/usr/bin/env bash
# The peer's items dragged out of the browser onto a GTK drop target that stays up for many
# drags, as a desktop file manager's window does: while the pointer moves over it, it asks for
# the file list of each drag, and it asks again at the drop. Two computers (the cable server and
# a daemon on each end, on private buses); on an X display of their own the browser's code
# (macsorvel_ops_driver, its window on the display, the folder "Report" selected) and the
# target. xdotool makes three drags in one session:
#   1. "Report" over the target, which asks for the list while the pointer moves; the pointer
#      then goes on to the bare desktop and lets go there (no drop on the target);
#   2. a press on "other.txt" (not the selected row) dropped on the target: exactly that file
#      arrives, byte-identical;
#   3. "Report" dropped on the target after that drop: the folder arrives, byte-identical.
# The target tells the source a drop is done only when the next drag comes in, as one that
# asks a question after the drop does: the drag before is still open when the next begins.
#
#   browser_drag_out_gtk.sh BIN_DIR
set -euo pipefail

bin=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/browser-drag-out-gtk.XXXXXX")
source "$(dirname "$0")/../../scripts/lib/two-computers.sh"
source "$(dirname "$0")/../../scripts/lib/drag-out.sh"
python=/usr/bin/python3
"$python" -c 'import gi; gi.require_version("Gtk", "3.0"); from gi.repository import Gtk' 2>/dev/null ||
  fail "no GTK 3 for Python (scripts/setup installs python3-gi and gir1.2-gtk-3.0)"
start_two_computers

peer=$work/right-files
mkdir -p "$peer/Report/img" "$work/dropped"
echo "quarterly" >"$peer/Report/summary.txt"
head -c 400000 /dev/urandom >"$peer/Report/img/chart.raw"
head -c 70000 /dev/urandom >"$peer/other.txt"

start_drag_display
start_drag_source "$peer" Report
row_of() { grep "^row-of $1 " "$work/source.out" | awk '{print $3, $4}'; }
[ -n "$(row_of other.txt)" ] || fail "no row for other.txt: $(cat "$work/source.out")"

out=$work/target.out
NO_AT_BRIDGE=1 GDK_BACKEND=x11 timeout 300 "$python" "$(dirname "$0")/gtk_drop_target.py" 900 100 300 300 \
  "$work/dropped" "$work/stop" 240 late >"$out" 2>"$work/target.log" & target_pid=$!
pids+=($target_pid)
within 30 grep -q '^ready' "$out" || fail "the drop target did not start: $(cat "$work/target.log")"

count() { grep -c "$1" "$out" || true; }

# One drag with the mouse from the row of $1 onto the target. $2: "drop" lets go on the
# target; "away" moves on to the bare desktop once the target has asked for the list, and
# lets go there.
drag() {
  local name=$1 how=$2 x y
  read -r x y < <(row_of "$name")
  local enters accepts peeks
  enters=$(count '^enter') accepts=$(count '^accept') peeks=$(count '^peeked')
  press_and_carry "$x" "$y"
  within 20 eval 'test "$(count "^enter")" -gt "$enters"' || { xdotool mouseup 1; fail "drag $name never reached the target: $(cat "$out")"; }
  # The source sends a new position only once it has the target's answer to the last one:
  # two more answered positions mean the source knows the drop is accepted.
  # (It is entered again with the file list once it has refused the direct save a while.)
  local py
  for py in 260 265 270 275 280 285 290 295 300 305 310 315 320 325 330 335 340 345 350 355; do
    [ "$(count '^accept')" -ge $((accepts + 2)) ] && break
    xdotool mousemove 1050 "$py"
    sleep 0.3
  done
  [ "$(count '^accept')" -ge $((accepts + 2)) ] || { xdotool mouseup 1; fail "the target never accepted $name: $(cat "$out")"; }
  if [ "$how" = away ]; then
    # The list was asked for while moving; wait for the answer with the pointer on the target.
    local i
    for i in $(seq 1 60); do
      [ "$(count '^peeked')" -gt "$peeks" ] && break
      xdotool mousemove 1050 $((300 + i % 2))
      sleep 0.5
    done
    [ "$(count '^peeked')" -gt "$peeks" ] || { xdotool mouseup 1; fail "the target's question while moving went unanswered: $(cat "$out")"; }
    for px in 850 700 600; do
      xdotool mousemove "$px" 650
      sleep 0.2
    done
    within 10 eval 'test "$(count "^leave")" -gt 0' || { xdotool mouseup 1; fail "the drag never left the target: $(cat "$out")"; }
    xdotool mouseup 1
    sleep 1
  else
    xdotool mouseup 1
  fi
}

# 1: asked while moving, let go elsewhere.
drag Report away
[ "$(count '^drop')" = 0 ] || fail "a drop reached the target: $(cat "$out")"

# 2: a press on another row than the selected one, dropped on the target.
drag other.txt drop
within 150 grep -Eq '^(copied|no files|copy failed)' "$out" || fail "the target got nothing for other.txt: $(cat "$out")"
grep -q '^copied 1$' "$out" || fail "the drop of other.txt delivered no file: $(cat "$out")"
[ "$(ls "$work/dropped/drop-1")" = other.txt ] || fail "the drop of other.txt delivered: $(ls "$work/dropped/drop-1")"
cmp "$peer/other.txt" "$work/dropped/drop-1/other.txt" || fail "other.txt arrived changed"

# 3: the selected folder, after a drop on the same target.
drag Report drop
within 150 grep -Eq '^(copied 2|no files 2|copy failed)' "$out" || fail "the target got nothing for Report: $(cat "$out")"
grep -q '^copied 2$' "$out" || fail "the drop of Report delivered no files: $(cat "$out")"
[ "$(ls "$work/dropped/drop-2")" = Report ] || fail "the drop of Report delivered: $(ls "$work/dropped/drop-2")"
diff -r "$peer/Report" "$work/dropped/drop-2/Report" || fail "the folder Report arrived changed"
grep -q '^finished 1$' "$out" || fail "the first drop was never finished: $(cat "$out")"

stop_drag_source  # the target ends with it
target_rc=0
wait "$target_pid" || target_rc=$?
[ "$target_rc" = 0 ] || fail "the drop target ended with $target_rc: $(cat "$out")"
echo "ok: three drags out onto a GTK drop target in one session (one asked for while moving and let go elsewhere, a pressed row that was not selected, then the selected folder) each delivered exactly what was pressed"
