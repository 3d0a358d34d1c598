#!/usr/bin/env bash
# Files dropped with the mouse on the mini panel's desktop button arrive on the other
# computer: two computers (the cable server and a daemon on each end, on private buses), and
# on an X display of their own the browser's code with its mini panel up in place of the
# browser window (macsorvel_ops_driver minidrop, showing a folder of the right computer) and
# a small program that drags local files away as a file manager does (XDND, text/uri-list).
# xdotool presses on the drag source, moves onto the panel's desktop button and lets go; the
# files are copied into the folder the browser shows, checked byte for byte on the right.
# The mini panel as it was shown is saved as PNG.
#
#   mini_panel_drop.sh BIN_DIR [SCREENSHOT_DIR]
set -euo pipefail

bin=$1
shots=${2:-}
work=$(mktemp -d "${TMPDIR:-/tmp}/mini-panel-drop.XXXXXX")
source "$(dirname "$0")/../../scripts/lib/two-computers.sh"
start_two_computers

peer=$work/right-files
mine=$work/left-files
mkdir -p "$peer" "$mine"
head -c 2000000 /dev/urandom >"$mine/photo.raw"
echo "a note from the left" >"$mine/note one.txt"
[ -n "$shots" ] && mkdir -p "$shots"
shot=${shots:-$work}/mini_panel_on_display.png

# The display where the drag source and the mini panel meet.
"${x_server[@]}" -screen 0 1024x600x24 3>"$work/display-drop" 2>"$work/xvfb-drop.log" & pids+=($!)
within "$start_limit" test -s "$work/display-drop" || fail "no X display for the drop"
export DISPLAY=:$(head -n1 "$work/display-drop")

DBUS_SESSION_BUS_ADDRESS=${bus[left]} QT_QPA_PLATFORM=xcb timeout 240 "$bin/macsorvel_ops_driver" --timeout 180 \
  "$peer" minidrop "$shot" >"$work/panel.out" 2>"$work/panel.log" & panel_pid=$!
pids+=($panel_pid)
within 60 grep -q '^mini ' "$work/panel.out" || fail "the mini panel did not come up: $(cat "$work/panel.log")"
read -r _ mini_x mini_y < <(grep '^mini ' "$work/panel.out")

QT_QPA_PLATFORM=xcb "$bin/xdnd_drag_source" 40 40 "$mine/photo.raw" "$mine/note one.txt" \
  >"$work/source.out" 2>"$work/source.log" & source_pid=$!
pids+=($source_pid)
within 20 grep -q '^ready ' "$work/source.out" || fail "the drag source did not start"
read -r _ src_x src_y < <(grep '^ready ' "$work/source.out")

# Press on the source, move off it in steps (past the drag distance) and over to the button,
# wiggle there so the panel has answered a position, and let go.
xdotool mousemove "$src_x" "$src_y"
sleep 0.3
xdotool mousedown 1
sleep 0.3
for dx in 5 10 20 40; do
  xdotool mousemove "$((src_x + dx))" "$src_y"
  sleep 0.1
done
for step in 1 2 3 4 5; do
  xdotool mousemove "$((src_x + (mini_x - src_x) * step / 5))" "$((src_y + (mini_y - src_y) * step / 5))"
  sleep 0.2
done
for d in 1 2 3 2 1 0; do
  xdotool mousemove "$((mini_x + d))" "$((mini_y + d))"
  sleep 0.2
done
xdotool mouseup 1

within 20 grep -q '^ended ' "$work/source.out" || fail "the drag did not end: $(cat "$work/source.out")"
grep -qx 'ended 1' "$work/source.out" || fail "the mini panel did not take the files: $(cat "$work/source.out")"
within 20 grep -q "^dropped " "$work/panel.out" || fail "the mini panel took no files: $(cat "$work/panel.out")"
within 150 bash -c "! kill -0 $panel_pid" || fail "the copy did not end in time"
rc=0
wait "$panel_pid" || rc=$?
[ "$rc" = 0 ] || fail "the browser ended with $rc: $(cat "$work/panel.log")"
grep -qx 'done minidrop' "$work/panel.out" || fail "the browser said: $(cat "$work/panel.out")"
cmp "$mine/photo.raw" "$peer/photo.raw" || fail "photo.raw differs on the right"
cmp "$mine/note one.txt" "$peer/note one.txt" || fail "\"note one.txt\" differs on the right"
test -s "$shot" || fail "no picture of the mini panel"
echo "ok: two files dragged with the mouse onto the mini panel's desktop button arrived on the other computer"
