# Keyboard and mouse switching between the two computers of two-computers.sh, driven with
# xdotool as a person would move the mouse and type (source after two-computers.sh, start them
# with hid_into_right=1). The left computer's peer sits beyond its left edge, the position a
# daemon takes when no application has set one; so the pointer leaves the left display at
# x = 0, appears at the right edge of the right display, and comes back by going on past that
# right edge. Every step waits, bounded, for what it should cause; none relies on timing.

# The pointer of a side's display as "X Y".
pointer() {
  DISPLAY=${display[$1]} xdotool getmouselocation --shell | awk -F= '/^X=/{x=$2} /^Y=/{y=$2} END{print x, y}'
}

# Whether a side's daemon log has a line with this text (fixed string).
logged() { grep -qF -- "$2" "$work/daemon-$1.log"; }

# Pushes the left display's pointer against its left edge until its daemon switches out:
# the engine wants a few touches of the edge, each at a new position.
switch_to_right() {
  local y=200 end
  end=$(wait_end 40 "the left computer to switch out at its left edge")
  DISPLAY=${display[left]} xdotool mousemove 300 "$y"
  until logged left "SwitchToRemote : 1"; do
    ! wait_over "$end" || fail "the left computer did not switch out at its left edge"
    DISPLAY=${display[left]} xdotool mousemove 0 "$y"
    y=$(((y + 7) % 700 + 30))
    sleep 0.1
  done
  within 30 logged right "NP_Cmd:Cmd_Notify_KM_Switch_To_Remote" || fail "the switch message did not reach the right computer"
  within 30 logged left "NP_Cmd:Cmd_Get_KM_Switch_Acknowlege" || fail "the right computer did not acknowledge the switch"
}

# Moves the mouse of the left computer (it drives the right one now) by steps of DX,DY until
# the right display's pointer satisfies the awk condition on x and y, e.g. 'x < 1000'.
move_right_pointer_until() {
  local dx=$1 dy=$2 cond=$3 end
  end=$(wait_end 40 "the right pointer to reach $cond")
  until pointer right | awk "{x=\$1; y=\$2} END{exit !($cond)}"; do
    ! wait_over "$end" || fail "the right pointer never reached $cond (now $(pointer right))"
    DISPLAY=${display[left]} xdotool mousemove_relative -- "$dx" "$dy"
    sleep 0.05
  done
}

# Starts a key listener on a side's root window (xev) and waits until it hears a key pressed
# there directly, so that no typed key is missed.
listen_keys() {
  local side=$1 end
  end=$(wait_end 30 "a key listener on the $side display")
  DISPLAY=${display[$side]} xev -root -event keyboard >"$work/keys-$side.log" 2>&1 & pids+=($!)
  until grep -q "keysym 0x[0-9a-f]*, F12)" "$work/keys-$side.log" 2>/dev/null; do
    ! wait_over "$end" || fail "no key listener on the $side display"
    DISPLAY=${display[$side]} xdotool key F12
    sleep 0.2
  done
}
listen_right_keys() { listen_keys right; }

# The letters pressed on a side's display since its listener started, as one word.
typed() {
  grep -A2 '^KeyPress' "$work/keys-$1.log" | sed -n 's/.*keysym 0x[0-9a-f]*, \([a-z]\)).*/\1/p' | tr -d '\n'
}
right_typed() { typed right; }
right_typed_has() { right_typed | grep -qF -- "$1"; }

# Types a word on the left keyboard and waits until it has arrived on the right display.
type_on_right() {
  DISPLAY=${display[left]} xdotool type --delay 40 "$1"
  within 30 right_typed_has "$1" || fail "'$1' typed on the left did not arrive on the right (got '$(right_typed)')"
}

# Goes on moving right past the right display's right edge until control returns to the left
# computer, and waits for the return message on the right one.
switch_back_to_left() {
  local end
  end=$(wait_end 40 "control to come back to the left computer")
  until logged left "Switch: SwitchFromRemote"; do
    ! wait_over "$end" || fail "control did not come back to the left computer (right pointer at $(pointer right))"
    DISPLAY=${display[left]} xdotool mousemove_relative -- 40 0
    sleep 0.05
  done
  within 30 logged right "NP_Cmd:Cmd_Notify_KM_Switch_To_Local" || fail "the return message did not reach the right computer"
}

# Calls a method of a side's daemon over its bus; prints busctl's answer.
bus_call() {
  local side=$1; shift
  DBUS_SESSION_BUS_ADDRESS=${bus[$side]} busctl --user call com.linkdesk.VuzAdorIduzuz /VuzAdorIduzuz \
    com.linkdesk.ZEMFileManagerDO "$@"
}
# Whether the left computer drives the right one, as its daemon answers.
switched() { [ "$(bus_call left IsSwitchToRemote)" = "b true" ]; }
local_switched() { ! switched; }

# Pushes the left pointer against its left edge until the left computer drives the right one
# again (after an earlier switch and return, whose log lines are already there).
switch_out() {
  local y=200 end
  end=$(wait_end 40 "the left computer to switch out again")
  DISPLAY=${display[left]} xdotool mousemove 300 "$y"
  sleep 2.2  # the hold after the last return
  until switched; do
    ! wait_over "$end" || fail "the left computer did not switch out again"
    DISPLAY=${display[left]} xdotool mousemove 0 "$y"
    y=$(((y + 7) % 700 + 30))
    sleep 0.1
  done
}
