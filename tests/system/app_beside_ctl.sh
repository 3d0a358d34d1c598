#!/usr/bin/env bash
# MacSorvel keeps every behaviour while linkdesk-ctl copies beside it: the application started
# on the left computer with the real daemons and the cable server and logged in; then, on the
# same session bus, a linkdesk-ctl download and a linkdesk-ctl upload, each told truly of its
# own copy (the files arrive byte for byte). Afterwards, with both copies' programs gone:
#   - a row of the browser dragged into PCManFM delivers the peer's file, byte for byte;
#   - the far end's cable pulled: the application notices it, and logs in again once it is
#     plugged back.
#
#   app_beside_ctl.sh BIN_DIR
set -euo pipefail

bin=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/app-beside-ctl.XXXXXX")
# Room on the right of the left screen for PCManFM, where the drags end.
side_screen=1280x800x24
source "$(dirname "$0")/../../scripts/lib/two-computers.sh"
source "$(dirname "$0")/../../scripts/lib/app-left.sh"
source "$(dirname "$0")/../../scripts/lib/drag-out.sh"
command -v pcmanfm >/dev/null || fail "no pcmanfm (scripts/setup installs it)"

# The right computer's desktop: enough files to fill the browser's list, each its own bytes.
peer=$work/home-right/Desktop
mkdir -p "$peer" "$work/home-right/Uploaded"
for i in $(seq -w 1 30); do head -c $((3000 + 10#$i * 517)) /dev/urandom >"$peer/file-$i.bin"; done
start_app_left_logged_in "$peer"

# Two copies by linkdesk-ctl on the application's own daemon, each told of its own files.
mkdir -p "$work/ctl-down" "$work/ctl-up"
head -c 70000 /dev/urandom >"$work/ctl-up/up.bin"
ctl left download "$peer/file-07.bin" "$peer/file-21.bin" "$work/ctl-down" >"$work/down.out" 2>&1 ||
  fail "the ctl download failed: $(cat "$work/down.out")"
for f in file-07.bin file-21.bin; do
  cmp "$peer/$f" "$work/ctl-down/$f" || fail "$f arrived changed by the ctl download"
  grep -qx "download $work/ctl-down/$f done" "$work/down.out" || fail "the ctl download did not tell of $f: $(cat "$work/down.out")"
done
ctl left upload "$work/ctl-up/up.bin" "$work/home-right/Uploaded" >"$work/up.out" 2>&1 ||
  fail "the ctl upload failed: $(cat "$work/up.out")"
cmp "$work/ctl-up/up.bin" "$work/home-right/Uploaded/up.bin" || fail "up.bin arrived changed by the ctl upload"
grep -qx "upload $work/ctl-up/up.bin done" "$work/up.out" || fail "the ctl upload did not tell of up.bin: $(cat "$work/up.out")"
# The application was not told of the copies: they were not its own.
[ "$(seen "uploadWillStart")" = 0 ] || fail "the application was told of the ctl upload"

# The browser, and PCManFM showing an empty folder of the left computer where the drags end.
target=$work/home-left/Dropped
browser_beside_file_manager "$target"

# A row carried onto PCManFM's folder (the shared drag steps end at about (1040, 250)), moved
# there a while as a person does (PCManFM asks what is dragged while it moves), and dropped.
export DISPLAY=${display[left]}
dropped() { [ "$(find "$target" -type f | wc -l)" -ge 1 ]; }
drop_row_on_file_manager 300 260
within 120 dropped || fail "the drag into PCManFM delivered nothing: $(ls -la "$target"; tail -20 "$log")"
sleep 1
png=${DRAG_PNG:-$work/after.png}
mkdir -p "$(dirname "$png")"
"$bin/screen_grab" "$png" || true
[ "$(find "$target" -type f | wc -l)" = 1 ] || fail "one drop delivered: $(ls "$target")"
name=$(basename "$(find "$target" -type f)")
cmp "$peer/$name" "$target/$name" || fail "$name arrived changed by the drag"

# The far end's cable pulled: the application notices, and logs in again once it is back.
"$bin/cable_control" "$work/cable.sock" unplug 1 2>"$work/unplug.err" || fail "cannot unplug the far end: $(cat "$work/unplug.err")"
wait_line "fileManagerRemoteDevUnplug" 1 20
"$bin/cable_control" "$work/cable.sock" plug 1 || fail "cannot plug the far end back"
wait_line "fileManagerDidLoginToRemote" 2 90
kill -0 "$app_pid" || fail "the application ended"
kill -0 "$fm_pid" || fail "PCManFM ended: $(tail -5 "$work/pcmanfm.log")"

kill -TERM "$app_pid"
wait "$app_pid" || fail "the application's status at quit was $?"
echo "ok: beside a ctl download and a ctl upload, each told of its own files, the application's drag into PCManFM delivered $name and a pulled cable was noticed and followed by a new login"
