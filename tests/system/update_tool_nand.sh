#!/usr/bin/env bash
# The update tool against a served cable with a NAND flash: the tool (offscreen) finds the
# cable through the cable server, waits until its far end is free, writes and verifies the
# image, shows the finished scene, and when the cable is unplugged starts the application.
#
#   update_tool_nand.sh BIN_DIR
set -euo pipefail

bin=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/updatetool-system.XXXXXX")
# Only the helpers (cleanup, fail, within) of the two-computer setup are used here.
source "$(dirname "$0")/../../scripts/lib/two-computers.sh"
source "$(dirname "$0")/update_tool_bundle.sh"

"$bin/linkdesk-cable" --socket "$work/cable.sock" --flash nand >"$work/cable.log" 2>&1 & cable=$!; pids+=($cable)
within 20 test -S "$work/cable.sock" || fail "the cable server did not start"

# The tool's bundle, with a whole image of 64 blocks.
make_tool_bundle $((64 * 2048)) '<key>Show not support 10.5 message</key><false/>
'

# A computer is attached at the far end: the tool must wait until it is gone.
"$bin/cable_control" "$work/cable.sock" plug 1
QT_QPA_PLATFORM=offscreen LINKDESK_CABLE_SOCKET="$work/cable.sock" LINKDESK_CABLE_END=0 \
  "$tool/QorVEVO" >"$work/tool.log" 2>&1 & tool_pid=$!; pids+=($tool_pid)

within 30 grep -q "Scene 1" "$work/tool.log" || fail "no start scene"
within 30 grep -q "Qor_RemoteDevOn" "$work/tool.log" || fail "the far end is never checked"
sleep 3
grep -q "Scene 2" "$work/tool.log" && fail "the update started with a computer at the far end"
"$bin/cable_control" "$work/cable.sock" unplug 1 || fail "cannot unplug the far end"
within 30 grep -q "Scene 2" "$work/tool.log" || fail "the update never started"
within 30 grep -q "startBurning: nAPIRet=" "$work/tool.log" || fail "no answer to the update"
grep -q "startBurning: nAPIRet=0" "$work/tool.log" || fail "the update was refused"
within 240 grep -q "Scene 3" "$work/tool.log" || fail "the update never finished"
if grep -q "Alert:" "$work/tool.log"; then fail "an alert was shown"; fi
test ! -e "$work/app-started" || fail "the application started before the end"

# Unplugging the cable in the finished scene ends the tool and starts the application.
"$bin/cable_control" "$work/cable.sock" unplug 0 || fail "cannot unplug the tool's end"
within 60 test -e "$work/app-started" || fail "the application was not started at the end"
within 30 bash -c "! kill -0 $tool_pid 2>/dev/null" || fail "the tool did not end"
# Plugged in again, the cable's disc reads back as the image.
"$bin/cable_control" "$work/cable.sock" plug 0 || fail "cannot plug the cable again"
"$bin/cable_control" "$work/cable.sock" compare 0 "$tool/Resources/NOR.ISO" || fail "the disc is not the image"
echo "update tool: image written, finished scene shown, application started"
