#!/usr/bin/env bash
# The update tool ends by itself after an alert of its burning scene: on an X display, with a
# served NAND cable, the tool is given an image that is not whole 2,048-byte blocks. The
# update is refused ("ERROR: ISO file reading faile or its size is to big!!!"); once the
# alert is answered with Return (xdotool, as a person would), the tool starts the
# application and its process ends. Nothing in the tool is replaced.
#
#   update_tool_end.sh BIN_DIR
set -euo pipefail

bin=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/updatetool-end.XXXXXX")
# pids, fail and within of the two-computer setup.
source "$(dirname "$0")/../../scripts/lib/two-computers.sh"
source "$(dirname "$0")/update_tool_bundle.sh"

"$bin/linkdesk-cable" --socket "$work/cable.sock" --flash nand >"$work/cable.log" 2>&1 & pids+=($!)
within 20 test -S "$work/cable.sock" || fail "the cable server did not start"
"${x_server[@]}" -screen 0 1024x768x24 3>"$work/display" 2>"$work/xvfb.log" & pids+=($!)
within "$start_limit" test -s "$work/display" || fail "no X display"
export DISPLAY=:$(head -n1 "$work/display")
mkdir -m 700 "$work/run"
export XDG_RUNTIME_DIR=$work/run

make_tool_bundle 3000

# The cable's far end is free from the start, so the update is asked for at the first check.
"$bin/cable_control" "$work/cable.sock" unplug 1
QT_QPA_PLATFORM=xcb LINKDESK_CABLE_SOCKET="$work/cable.sock" LINKDESK_CABLE_END=0 \
  "$tool/QorVEVO" >"$work/tool.log" 2>&1 & tool_pid=$!; pids+=($tool_pid)

within 30 grep -q "Scene 1" "$work/tool.log" || fail "no start scene"
main_window=$(xdotool search --sync --onlyvisible --name '^7351 Upgrade Tool$' | head -n1)
within 30 grep -q "Alert: ERROR: ISO file reading faile or its size is to big!!!" "$work/tool.log" ||
  fail "the refused image raised no alert"
grep -q "Scene 2" "$work/tool.log" || fail "the alert did not come from the burning scene"

# Answers every alert the tool shows (a window of the tool other than its main window) with
# Return, until the tool has ended.
answer_alerts() {
  local w
  for w in $(xdotool search --onlyvisible --name '^7351 Upgrade Tool$' 2>/dev/null); do
    [ "$w" = "$main_window" ] && continue
    xdotool windowfocus --sync "$w" key Return 2>/dev/null || true
  done
  ! kill -0 "$tool_pid" 2>/dev/null
}
within 30 answer_alerts || fail "the tool stayed open after its alert"
wait "$tool_pid" || fail "the tool ended with a failure status"
within 10 test -e "$work/app-started" || fail "the application was not started on the way out"
grep -q "Launch app" "$work/tool.log" || fail "the tool did not take its exit path"
echo "update tool: refused image alerted, the tool ended and started the application"
