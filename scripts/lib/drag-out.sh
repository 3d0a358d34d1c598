# Drags out of the browser with the mouse, for the drag-out system tests (source this file after
# two-computers.sh and start_two_computers): an X display of their own where the browser's code
# and a drop target meet, and the press and moves that carry a row onto the target.

# The display (1280x800) where the drags happen, exported as DISPLAY.
start_drag_display() {
  "${x_server[@]}" -screen 0 1280x800x24 3>"$work/display-drag" 2>"$work/xvfb-drag.log" & pids+=($!)
  within "$start_limit" test -s "$work/display-drag" || fail "no X display for the drag"
  export DISPLAY=:$(head -n1 "$work/display-drag")
}

# The browser's code (macsorvel_ops_driver) showing the folder $1 of the right computer with
# the row $2 selected, until $work/stop exists; $source_pid. Its output, $work/source.out,
# has the rows' places ("row X Y" for $2, "row-of NAME X Y" for each).
start_drag_source() {
  # The left computer's home: files the browser keeps for the person go to its Downloads.
  HOME=$work/home-left XDG_CONFIG_HOME=$work/config-left \
  DBUS_SESSION_BUS_ADDRESS=${bus[left]} QT_QPA_PLATFORM=xcb timeout 300 "$bin/macsorvel_ops_driver" --timeout 240 \
    "$1" dragsource "$2" "$work/stop" >"$work/source.out" 2>"$work/source.log" & source_pid=$!
  pids+=($source_pid)
  within 60 grep -q '^row ' "$work/source.out" || fail "the browser did not show the folder: $(cat "$work/source.log")"
}

# Presses on the row at ($1, $2) and moves, in steps past the drag distance and out of the
# window, onto a target at about (1040, 250); the button stays down.
press_and_carry() {
  local x=$1 y=$2 dx px
  xdotool mousemove "$x" "$y"
  sleep 0.3
  xdotool mousedown 1
  sleep 0.3
  for dx in 5 10 20 40 80; do
    xdotool mousemove "$((x + dx))" "$y"
    sleep 0.1
  done
  for px in 500 700 880 950 1000 1040; do
    xdotool mousemove "$px" 250
    sleep 0.2
  done
}

# Stops the browser's code and checks that it ended well (with status $1, 0 by default; 2 when
# it showed alerts), and that the private folders the drags were downloaded into (it names
# them as it quits) are gone.
stop_drag_source() {
  touch "$work/stop"
  within 60 bash -c "! kill -0 $source_pid" || fail "the browser did not quit"
  local rc=0 folders folder
  wait "$source_pid" || rc=$?
  [ "$rc" = "${1:-0}" ] || fail "the browser ended with $rc: $(cat "$work/source.log")"
  folders=$(sed -n 's/^folder //p' "$work/source.out")
  [ -n "$folders" ] || fail "no private folder was made"
  for folder in $folders; do
    [ ! -e "$folder" ] || fail "the private folder $folder stayed after quit"
  done
}

# Carries the row at ($1, $2) of the browser onto a desktop file manager's folder at about
# (1040, 250) (press_and_carry), moves there a while as a person does (the file manager asks
# what is dragged while it moves) and drops it there. Fails, with a screenshot kept, when no
# drag started.
drop_row_on_file_manager() {
  press_and_carry "$1" "$2"
  local py owner
  for py in 260 270 280 290 300; do xdotool mousemove 1040 "$py"; sleep 0.3; done
  owner=$("$bin/selection_owner" || true)
  if [ -z "$owner" ] || [ "$owner" = 0 ]; then
    "$bin/screen_grab" "$work/stuck.png" || true
    xdotool mouseup 1
    fail "the drag did not start (nobody owns XdndSelection)"
  fi
  xdotool mouseup 1
}
