#!/usr/bin/env bash
# The browser and its panels follow the user to every workspace. On a display of its own
# (Xvfb) the workspaces probe shows a browser window asked to join every workspace, a window
# not asked, and one asked once it is on screen:
#   1. no window manager, nothing (or only another hint) announced on the root window: no
#      hint is given;
#   2. _NET_SUPPORTED on the root window lists _NET_WM_DESKTOP (set with xprop, as a window
#      manager would): the joined window carries _NET_WM_DESKTOP = 0xFFFFFFFF, the other none;
#   3. a real window manager (evilwm, eight workspaces): after a switch to another workspace
#      (xdotool) the joined window is still on screen and the other is not; hidden and shown
#      again there, both asked windows show on that workspace too.
# Windows and properties are read back with xprop and xwininfo.
#
#   app_all_workspaces.sh BIN_DIR
set -euo pipefail

bin=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/app-all-workspaces.XXXXXX")
# pids, the cleanup at exit, fail and within.
source "$(dirname "$0")/../../scripts/lib/two-computers.sh"

"${x_server[@]}" -screen 0 1024x768x24 3>"$work/display" 2>"$work/xvfb.log" & pids+=($!)
within "$start_limit" test -s "$work/display" || fail "no X display"
export DISPLAY=:$(head -n1 "$work/display") QT_QPA_PLATFORM=xcb XDG_RUNTIME_DIR=$work/run
mkdir -m 700 "$XDG_RUNTIME_DIR"

# Starts the probe (its commands come from the fifo $work/in-$1) and waits for its windows.
start_probe() {
  mkfifo "$work/in-$1"
  "$bin/workspaces_probe" <"$work/in-$1" >"$work/probe-$1.out" 2>"$work/probe-$1.log" & probe_pid=$!
  pids+=($probe_pid)
  exec 5>"$work/in-$1"
  within 30 grep -q '^ready' "$work/probe-$1.out" || fail "the probe did not show its windows ($1)"
  joined=$(awk '/^joined /{print $2}' "$work/probe-$1.out")
  plain=$(awk '/^plain /{print $2}' "$work/probe-$1.out")
  late=$(awk '/^late /{print $2}' "$work/probe-$1.out")
}
stop_probe() {
  echo quit >&5
  exec 5>&-
  within 20 bash -c "! kill -0 $probe_pid" || fail "the probe did not end"
}
desktop_of() { xprop -id "$1" _NET_WM_DESKTOP; }
on_all() { desktop_of "$1" | grep -q '= 4294967295$'; }
no_hint() { desktop_of "$1" | grep -q 'not found'; }
viewable() { xwininfo -id "$1" | grep -q 'Map State: IsViewable'; }

# 1. Nothing announces the hint, or only other hints are announced: the windows carry none.
start_probe bare
grep -q '^supported 0' "$work/probe-bare.out" || fail "a hint was found where none is announced"
no_hint "$joined" || fail "the joined window has a hint nobody supports: $(desktop_of "$joined")"
stop_probe
xprop -root -f _NET_SUPPORTED 32a -set _NET_SUPPORTED _NET_WM_STATE
start_probe other
grep -q '^supported 0' "$work/probe-other.out" || fail "the hint was found among others announced"
no_hint "$joined" || fail "the joined window has a hint nobody supports: $(desktop_of "$joined")"
stop_probe

# 2. The root window announces it: the joined window has it before it is mapped.
xprop -root -f _NET_SUPPORTED 32a -set _NET_SUPPORTED _NET_WM_DESKTOP
start_probe announced
grep -q '^supported 1' "$work/probe-announced.out" || fail "the announced hint was not found"
on_all "$joined" || fail "the joined window is not on every workspace: $(desktop_of "$joined")"
no_hint "$plain" || fail "the plain window got the hint: $(desktop_of "$plain")"
stop_probe
xprop -root -remove _NET_SUPPORTED

# 3. A window manager with workspaces.
evilwm -fn fixed >"$work/wm.log" 2>&1 & pids+=($!)
within 20 bash -c "xprop -root _NET_SUPPORTED | grep -q _NET_WM_DESKTOP" || fail "the window manager did not start"
start_probe managed
within 10 on_all "$joined" || fail "the window manager did not keep the hint: $(desktop_of "$joined")"
within 10 viewable "$joined" || fail "the joined window is not on screen"
within 10 viewable "$plain" || fail "the plain window is not on screen"
xdotool set_desktop 2
within 10 bash -c "xprop -root _NET_CURRENT_DESKTOP | grep -q '= 2$'" || fail "the workspace did not change"
within 10 bash -c "! xwininfo -id $plain | grep -q 'Map State: IsViewable'" ||
  fail "the plain window followed to another workspace"
viewable "$joined" || fail "the joined window stayed behind on the first workspace"
# Shown again on this workspace: the hint is given again before each showing, also to the
# window that was asked only once it was on screen.
echo reshow >&5
within 30 grep -q '^reshown' "$work/probe-managed.out" || fail "the probe did not show its windows again"
within 10 on_all "$joined" || fail "the joined window lost the hint when shown again: $(desktop_of "$joined")"
within 10 on_all "$late" || fail "the late window has no hint after showing again: $(desktop_of "$late")"
xdotool set_desktop 5
within 10 bash -c "xprop -root _NET_CURRENT_DESKTOP | grep -q '= 5$'" || fail "the workspace did not change"
viewable "$joined" || fail "the joined window did not follow to workspace 5"
viewable "$late" || fail "the late window did not follow to workspace 5"
stop_probe
echo "all workspaces passed: no hint unannounced, the hint set when announced, windows follow on a real window manager"
