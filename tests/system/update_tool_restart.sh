#!/usr/bin/env bash
# The update tool run from a `cmake --install` prefix, as a person runs it there: the prefix's
# application runs (it has found the cable and started its daemon) when the tool starts. The
# tool stops both, writes its image to a served NAND cable, and once the cable is unplugged in
# its finished scene starts that same application again, found here by its path and its
# session. Then, with nothing to start (no application running, none where the tool looks),
# the tool says so in its window (a screenshot of the display) and stays until its exit
# button is pressed.
#
#   update_tool_restart.sh BUILD_DIR
set -euo pipefail

build=$1
bin=$build/bin
work=$(mktemp -d "${TMPDIR:-/tmp}/updatetool-restart.XXXXXX")
cable_args=(--flash nand)
# pids, fail, within, session_pids, start_cable, start_side and on_left_desktop; the
# cleanup at exit ends every program of this run, the ones the tool started included.
source "$(dirname "$0")/../../scripts/lib/two-computers.sh"
prefix=$work/prefix
lib=$prefix/lib/linkdesk
app_exe=$lib/MacSorvel.app/MacSorvel
daemon_exe=$lib/MacSorvel.app/PlugIns/WendlarkDemon.app/WendlarkDemon
session=$work/run-left
png=${TOOL_PNG:-$work/not-started.png}
echo "installing into $prefix"
cmake --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1 || fail "cmake --install failed"
tool=$lib/QorVEVO.app
mkdir -p "$tool/Resources"
head -c $((64 * 2048)) /dev/urandom >"$tool/Resources/NOR.ISO"

# The cable's disc announces no version: the installed copy runs without an update.
mkdir -p "$work/volume"
printf '[autorun]\r\n' >"$work/volume/autorun.inf"
start_cable "$work/volume"
start_side left
# Nothing at the cable's far end: the tool writes at its first check.
"$bin/cable_control" "$work/cable.sock" unplug 1 || fail "cannot unplug the far end"

echo "the installed application runs and starts its daemon"
log=$work/app.log
on_left_desktop "$app_exe" -LaunchByShell >"$log" 2>&1 & first=$!
pids+=($first)
within 40 grep -q "deviceIn start watchdog" "$log" || fail "the installed application did not find the cable"

echo "the update tool stops it and writes the image"
on_left_desktop "$tool/QorVEVO" >"$work/tool.log" 2>&1 & tool_pid=$!
pids+=($tool_pid)
within 20 grep -q "Kill UI app" "$work/tool.log" || fail "the tool did not stop the application"
within 20 eval '! kill -0 "$first" 2>/dev/null' || fail "the application still runs"
within 30 grep -q "startBurning: nAPIRet=0" "$work/tool.log" || fail "the update was not started"
within 60 grep -q "Scene 3" "$work/tool.log" || fail "the update never finished"
if grep -q "Alert:" "$work/tool.log"; then fail "an alert was shown"; fi
[ -z "$(session_pids "$app_exe" "$session")" ] || fail "an application ran during the update"

echo "the cable is unplugged: the tool ends and the application runs again"
"$bin/cable_control" "$work/cable.sock" unplug 0 || fail "cannot unplug the tool's end"
within 20 grep -q "Started $lib/MacSorvel.app" "$work/tool.log" || fail "the tool did not say what it started"
# The cable goes back into the computer at once, before the application looks for it (7 s):
# the application finds it and starts its daemon.
"$bin/cable_control" "$work/cable.sock" plug 0 || fail "cannot plug the cable again"
within 20 eval '! kill -0 "$tool_pid" 2>/dev/null' || fail "the tool did not end on the unplug"
within 20 eval '[ -n "$(session_pids "$app_exe" "$session")" ]' || fail "no application runs after the update"
again=$(session_pids "$app_exe" "$session")
[ "$(wc -w <<<"$again")" -eq 1 ] || fail "not one application runs: '$again'"
if grep -q "Could not start" "$work/tool.log"; then fail "the tool tried an application that is not there first"; fi
within 40 grep -q "deviceIn=1" "$work/tool.log" || fail "the restarted application's daemon did not open the cable"
ctl left status >/dev/null || fail "the restarted application's daemon does not answer"
[ "$(session_pids "$app_exe" "$session")" = "$again" ] || fail "the restarted application did not stay"
kill "$again"
within 20 eval '[ -z "$(session_pids "$app_exe" "$session")$(session_pids "$daemon_exe" "$session")" ]' ||
  fail "the application and its daemon did not end when asked"

echo "nothing to start: the tool says so in its window"
# Unplugged, the cable waits: the tool stays in its start scene with its exit button.
"$bin/cable_control" "$work/cable.sock" unplug 0 || fail "cannot unplug the cable"
mv "$lib/MacSorvel.app" "$lib/MacSorvel.app.away"
app_platform=xcb on_left_desktop "$tool/QorVEVO" >"$work/tool2.log" 2>&1 & tool_pid=$!
pids+=($tool_pid)
within 20 grep -q "Scene 1" "$work/tool2.log" || fail "no start scene"
window=$(DISPLAY=${display[left]} timeout 20 xdotool search --sync --onlyvisible --name '^7351 Upgrade Tool$' | head -n1)
[ -n "$window" ] || fail "the tool's window is not shown"
width=$(DISPLAY=${display[left]} xdotool getwindowgeometry --shell "$window" | sed -n 's/^WIDTH=//p')
# The exit button sits at the window's top right corner.
press_exit() { DISPLAY=${display[left]} xdotool mousemove --window "$window" $((width - 20)) 12 click 1; }
press_exit
within 20 grep -q "Shown: MacSorvel could not be started again" "$work/tool2.log" ||
  fail "the tool did not say that nothing could be started"
kill -0 "$tool_pid" 2>/dev/null || fail "the tool ended without a word on screen"
sleep 1  # painted
mkdir -p "$(dirname "$png")"
DISPLAY=${display[left]} XDG_RUNTIME_DIR=$session "$bin/screen_grab" "$png" || fail "no screenshot of the tool"
echo "screenshot: $png"
press_exit
within 20 eval '! kill -0 "$tool_pid" 2>/dev/null' || fail "the exit button did not end the tool"
[ -z "$(session_pids "$app_exe" "$session")" ] || fail "an application runs though none was there"
echo "ok: the update tool started the installed application it had stopped, and said so when there was none"
