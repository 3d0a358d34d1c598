#!/usr/bin/env bash
# The built update tool against a served cable with a NOR flash, out of the box: the tool's
# bundle as the build made it (its Info.plist, the update library's stand-in SRAM and
# firmware resources), with an image put in its Resources. The tool backs the flash up,
# erases it and writes it back with the image; then the cable's power is cycled, the tool
# acts on the unplug of its finished scene, and the cable's disc reads back as the image.
#
#   update_tool_nor.sh BIN_DIR
set -euo pipefail

bin=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/updatetool-nor.XXXXXX")
# pids, fail and within of the two-computer setup.
source "$(dirname "$0")/../../scripts/lib/two-computers.sh"

"$bin/linkdesk-cable" --socket "$work/cable.sock" --flash nor >"$work/cable.log" 2>&1 & pids+=($!)
within 20 test -S "$work/cable.sock" || fail "the cable server did not start"
ls "$bin/../lib/7351DUVAZ.framework/Resources/" | grep -q '\.N71$' || fail "the build made no SRAM code resource"

# The built bundle; a private session folder and home, so that the processes it ends by
# bundle identifier and the application it starts at the end are this test's alone.
cp -r "$bin/QorVEVO.app" "$work/"
tool="$work/QorVEVO.app"
# The copy looks for the update library beside its bundle's place; here it stays in the build.
export LD_LIBRARY_PATH=$bin/../lib${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}
mkdir -p "$tool/Resources" "$work/home"
mkdir -m 700 "$work/run"
head -c $((64 * 2048)) /dev/urandom >"$tool/Resources/NOR.ISO"

"$bin/cable_control" "$work/cable.sock" unplug 1
HOME=$work/home XDG_RUNTIME_DIR=$work/run QT_QPA_PLATFORM=offscreen \
  LINKDESK_CABLE_SOCKET="$work/cable.sock" LINKDESK_CABLE_END=0 \
  "$tool/QorVEVO" >"$work/tool.log" 2>&1 & tool_pid=$!; pids+=($tool_pid)

within 30 grep -q "startBurning: nAPIRet=" "$work/tool.log" || fail "the update was never asked for"
grep -q "startBurning: nAPIRet=0" "$work/tool.log" || fail "the update was refused"
within 240 grep -q "Scene 3" "$work/tool.log" || fail "the update never finished"
if grep -q "Alert:" "$work/tool.log"; then fail "an alert was shown"; fi
grep -q "updateSRAMCode N40S01.N71" "$work/tool.log" || fail "the SRAM code was not the stand-in resource"
grep -q "updateFWCode N40S01_110420_SI.7H1" "$work/tool.log" || fail "the firmware was not the stand-in resource"
grep -q "write nor progress: 100" "$work/tool.log" || fail "the flash was not written to its end"

# Power off and on: the chip boots from what was written, and on the unplug the tool starts the
# application again. This copy of the tool has no application beside it and none ran before it,
# so its window says that none could be started and stays open for the person to read.
"$bin/cable_control" "$work/cable.sock" powercycle || fail "the cable did not come back after a power cycle"
within 30 grep -q "No application could be started" "$work/tool.log" || fail "the tool did not act on the unplug"
kill -0 "$tool_pid" 2>/dev/null || fail "the tool ended without saying that no application could be started"
"$bin/cable_control" "$work/cable.sock" compare 0 "$tool/Resources/NOR.ISO" || fail "the NOR disc is not the image"
echo "update tool: NOR image written with the stand-in resources, read back after a power cycle"
