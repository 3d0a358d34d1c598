#!/usr/bin/env bash
# A copy cut off by the cable, told once the application is back. MacSorvel (started from the
# build folder, "Resident" on by default) is logged in to the right computer; its daemon
# copies an 8,000-file folder of the right computer here with the application as the copy's
# delegate, as after a drop. The cable server is ended mid-copy and started again: the
# application relaunches through the launcher beside it, and the new one shows a "Warning"
# that the copy was cut off, with how many files had arrived and where. After OK the record
# is gone: a later start says nothing.
#
#   app_copy_cut_off.sh BIN_DIR
set -euo pipefail

bin=$(cd "$1" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/app-copy-cut.XXXXXX")
source "$(dirname "$0")/../../scripts/lib/two-computers.sh"
source "$(dirname "$0")/../../scripts/lib/app-from-build.sh"

many=$work/home-right/many
into=$work/home-left/Downloads
mkdir -p "$many" "$into"
(cd "$many" && seq -f "file-%g" 1 8000 | xargs touch)
record=$work/config-left/com.linkdesk.MacSorvel.cut-copy.json

start_sides_for_app
start_app "$work/app.log" xcb
first=$app_pid
xdo() { DISPLAY=${display[left]} xdotool "$@"; }
# A "Warning" of the application running now (the first one may have left its own alerts).
warning_shown() { xdo search --all --onlyvisible --pid "$(session_pids "$app_exe" "$session" | grep -vx "$first" | head -n1)" --name '^Warning$'; }

wait_log "fileManagerDidLoginToRemote" 1 60
ctl right login >/dev/null || fail "right could not log in"
wait_log "remoteDidLoginWithName right" 1 30

# The application is the only delegate of its daemon: the copy reports to it.
busctl --address="${bus[left]}" call com.linkdesk.VuzAdorIduzuz /VuzAdorIduzuz com.linkdesk.ZEMFileManagerDO \
  DownloadPathsToLocal 'a(ssutxxx)s' 1 "$many" many 16 0 0 0 0 "$into" || fail "the copy was not taken"
within 30 eval '[ "$(find "$into" -type f 2>/dev/null | wc -l)" -gt 300 ]' || fail "the copy did not start"

kill "$cable"
wait "$cable" 2>/dev/null || true
start_cable "$bin/volume"
wait_log "A copy was cut off" 1 60
[ -s "$record" ] || fail "no record of the cut-off copy"
arrived=$(find "$into" -type f | wc -l)
[ "$arrived" -lt 8000 ] || fail "the copy ended before the cable went"

# The relaunched application tells it.
within 60 eval '[ -n "$(session_pids "$app_exe" "$session" | grep -vx "$first")" ]' || fail "no relaunched application"
within 30 warning_shown || fail "the relaunched application said nothing of the cut-off copy"
n=$(grep -o 'A copy was cut off: [0-9]*' "$log" | tail -n1 | grep -o '[0-9]*$')
# What was said to have arrived is there.
[ "$n" -gt 0 ] && [ "$n" -le "$arrived" ] || fail "said $n files arrived, $arrived are there"
window=$(warning_shown | head -n1)
xdo windowfocus --sync "$window" key Return
within 10 eval '! warning_shown' || fail "the warning did not close"
within 10 eval '[ ! -e "$record" ]' || fail "the record stayed after the warning"
echo "ok: the cable pulled during a copy of 8,000 files; the relaunched application warned that at least $n had arrived ($arrived were there), and forgot it once told"
