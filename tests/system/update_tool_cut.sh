#!/usr/bin/env bash
# A cable cut during the update, on an X display with real alerts answered by Return (xdotool,
# as a person would, two seconds after each appears): the NOR cable is unplugged while its
# flash is written, the NAND cable loses its power while its image is written (the log shows
# the write under way before the cut, and the write failing, never finishing, after it). Each
# time the tool shows one alert at a time, says "ERROR: The device has been unpluged!!!", ends,
# and does not start the application.
#
#   update_tool_cut.sh BIN_DIR
set -euo pipefail

bin=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/updatetool-cut.XXXXXX")
# pids, fail and within of the two-computer setup.
source "$(dirname "$0")/../../scripts/lib/two-computers.sh"
source "$(dirname "$0")/update_tool_bundle.sh"

"${x_server[@]}" -screen 0 1024x768x24 3>"$work/display" 2>"$work/xvfb.log" & pids+=($!)
within "$start_limit" test -s "$work/display" || fail "no X display"
export DISPLAY=:$(head -n1 "$work/display")
mkdir -m 700 "$work/run"
export XDG_RUNTIME_DIR=$work/run

# Answers the tool's alerts (its windows other than the main one) with Return, each after it
# has been open two seconds, until the tool has ended; notes when two were open at once.
answer_alerts() {
  local w alerts
  alerts=$(xdotool search --onlyvisible --name '^7351 Upgrade Tool$' 2>/dev/null | grep -vx "$main_window" || true)
  if [ "$(printf '%s' "$alerts" | grep -c .)" -gt 1 ]; then touch "$work/stacked"; fi
  for w in $alerts; do
    sleep 2
    alerts=$(xdotool search --onlyvisible --name '^7351 Upgrade Tool$' 2>/dev/null | grep -vx "$main_window" || true)
    if [ "$(printf '%s' "$alerts" | grep -c .)" -gt 1 ]; then touch "$work/stacked"; fi
    xdotool windowfocus --sync "$w" key Return 2>/dev/null || true
  done
  ! kill -0 "$tool_pid" 2>/dev/null
}

# flash kind, image blocks, a write command the cable answers slowly (opcode, ms; the NAND
# image's WRITE(10) takes a few seconds in all, as on a real part), the log line that shows
# the write under way, the cut, a line that shows the cut hit the write, and one that shows the
# write ended (never there).
for run in "nor|512|||write nor progress: 10|unplug 0||write nor progress: 100" \
  "nand|2048|0x2A|40|burnerNotificationHandler: dataBurningProgress|powercycle|Write ISO data failed!!!|Update Nand 2"; do
  IFS='|' read -r kind blocks slow_op slow_ms writing cut failed finished <<<"$run"
  rm -rf "$work/QorVEVO.app" "$work/MacSorvel.app" "$work/app-started" "$work/stacked" "$work/cable.sock"
  "$bin/linkdesk-cable" --socket "$work/cable.sock" --flash "$kind" >"$work/cable-$kind.log" 2>&1 & cable=$!
  pids+=($cable)
  within 20 test -S "$work/cable.sock" || fail "$kind: the cable server did not start"
  make_tool_bundle $((blocks * 2048)) '<key>Show not support 10.5 message</key><false/>
'
  # The far end is free from the start: the update is asked for at the first check.
  "$bin/cable_control" "$work/cable.sock" unplug 1
  [ -z "$slow_op" ] || "$bin/cable_control" "$work/cable.sock" slow 0 "$slow_op" "$slow_ms" || fail "$kind: cannot slow the cable"
  QT_QPA_PLATFORM=xcb LINKDESK_CABLE_SOCKET="$work/cable.sock" LINKDESK_CABLE_END=0 \
    "$tool/QorVEVO" >"$work/tool-$kind.log" 2>&1 & tool_pid=$!; pids+=($tool_pid)
  within 30 grep -q "Qor_ReadDevicesInfo done" "$work/tool-$kind.log" || fail "$kind: the tool did not start"
  main_window=$(xdotool search --sync --onlyvisible --name '^7351 Upgrade Tool$' | head -n1)
  within 60 grep -q "$writing" "$work/tool-$kind.log" || fail "$kind: the write never began"
  # shellcheck disable=SC2086
  "$bin/cable_control" "$work/cable.sock" $cut || fail "$kind: the cut failed"

  within 90 answer_alerts || fail "$kind: the tool stayed open after its alerts"
  wait "$tool_pid" || true
  test ! -e "$work/stacked" || fail "$kind: two alerts were open at once"
  grep -q "Alert: ERROR: The device has been unpluged!!!" "$work/tool-$kind.log" || fail "$kind: the unplug was not said"
  if grep -q "$finished" "$work/tool-$kind.log"; then fail "$kind: the image write finished before the cut"; fi
  [ -z "$failed" ] || grep -q "$failed" "$work/tool-$kind.log" || fail "$kind: the cut did not stop the image write"
  if grep -q "Launch app" "$work/tool-$kind.log"; then fail "$kind: the tool took the exit path that starts the application"; fi
  test ! -e "$work/app-started" || fail "$kind: the application was started"
  kill "$cable" 2>/dev/null || true
  wait "$cable" 2>/dev/null || true
  echo "update tool: $kind cut mid-update alerted one at a time and started nothing"
done
