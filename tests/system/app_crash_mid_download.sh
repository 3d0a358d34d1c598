#!/usr/bin/env bash
# The application crashes in the middle of a download it asked for, and is started again:
# MacSorvel (installed, on the left computer, with the real daemons and the cable server) has a
# folder of 2,000 files of the peer dragged out of its browser into PCManFM; once some hundred
# have arrived it crashes (SIGSEGV), so its daemon hears it leave in the middle of the copy.
# Started again, it logs in by itself and lists the peer's desktop at once, the peer refuses
# none of its requests and still knows it as the Mac-family computer it is, and the peer's
# folder can be browsed through its daemon.
#
#   app_crash_mid_download.sh BIN_DIR
set -euo pipefail

bin=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/app-crash-download.XXXXXX")
# Room on the right of the left screen for PCManFM, where the drag ends.
side_screen=1280x800x24
source "$(dirname "$0")/../../scripts/lib/two-computers.sh"
source "$(dirname "$0")/../../scripts/lib/app-left.sh"
source "$(dirname "$0")/../../scripts/lib/drag-out.sh"
command -v pcmanfm >/dev/null || fail "no pcmanfm (scripts/setup installs it)"

# The right computer's desktop: a folder of 2,000 small files (the top row), and three files.
peer=$work/home-right/Desktop
mkdir -p "$peer/a-folder"
python3 -c 'import os, sys
for i in range(1, 2001):
    open(os.path.join(sys.argv[1], "file-%04d" % i), "wb").write(os.urandom(3000))' "$peer/a-folder"
for i in 1 2 3; do echo "file $i" >"$peer/file-$i.txt"; done
start_app_left_logged_in "$peer"
target=$work/home-left/Dropped
browser_beside_file_manager "$target"

# The folder's row carried onto PCManFM's folder and dropped: the application downloads it there.
export DISPLAY=${display[left]}
drop_row_on_file_manager 300 107
arrived() { find "$target" -type f | wc -l; }
within 60 eval '[ "$(arrived)" -ge 100 ]' || fail "the download did not get under way: $(arrived) files"

# The crash, in the middle of the copy.
kill -SEGV "$app_pid"
wait "$app_pid" 2>/dev/null || true
[ "$(arrived)" -lt 2000 ] || fail "the copy had ended before the crash"
served=$(grep -c "handleGetDirectoryInfo $peer\$" "$work/daemon-right.log" || true)

# Started again: it logs in and lists the peer's desktop by itself, at once.
launch_app_left "$work/app-2.log"
wait_line "fileManagerDidLoginToRemote" 1 60
wait_line "fetchRemoteDirectoryContentsAtPathSync():path: '$peer'" 1 30
wait_line "fetchRemoteDirectoryContentsAtPathSync() done" 1 30
[ "$(seen "Desktop listing timed out")" = 0 ] || fail "the peer did not answer the desktop listing"
within 10 eval '[ "$(grep -c "handleGetDirectoryInfo $peer\$" "$work/daemon-right.log")" -gt "$served" ]' ||
  fail "the peer did not serve the new desktop listing"
status=$(ctl right status)
grep -q "peer logged in here: yes" <<<"$status" || fail "the peer does not count the application's computer logged in: $status"
grep -q "OS byte 0x10" <<<"$status" || fail "the peer forgot what kind of computer the application's is: $status"
# Browsed through the same daemon, with no new login (it counts itself logged in).
listing=$(ctl left ls "$peer") || fail "the peer's desktop could not be browsed: $listing"
for f in a-folder file-1.txt file-2.txt file-3.txt; do
  grep -q "$f" <<<"$listing" || fail "$f is missing from the peer's desktop as browsed: $listing"
done
if grep -q "refused" "$work/daemon-right.log"; then
  fail "the peer refused: $(grep refused "$work/daemon-right.log" | head -3)"
fi
kill -0 "$app_pid" || fail "the application ended"
echo "ok: crashed with $(arrived) of 2,000 files downloaded, started again, logged in and listed the peer's desktop; the peer refused nothing"
