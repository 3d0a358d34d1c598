#!/usr/bin/env bash
# The copy panel's Cancel stops a big copy at once, both ways, as a person presses it in the
# browser (its code offscreen, driven by macsorvel_ops_driver, on two computers on one
# machine): a folder of a few thousand small files dragged out of the list to a local folder,
# then a big file dropped on the list, each stopped once under way (the upload with Cancel
# pressed twice), the browser serving each progress report slowly as an application that
# cannot keep up with the daemon's reports (a slow window, a busy computer). Each time the daemon ends the copy within a few seconds of the press, the
# panel stays down, nothing more arrives afterwards, every file the application was told had
# arrived is there byte for byte, nothing else lies at the destination (no file cut short
# under its name, no temporary left) and the next copy right after goes through.
#
#   browser_copy_stop.sh BIN_DIR [SCREENSHOT_DIR]
set -euo pipefail

bin=$1
shots=${2:-}
work=$(mktemp -d "${TMPDIR:-/tmp}/browser-copy-stop.XXXXXX")
daemon_prefix=(setpriv --inh-caps=-dac_override,-dac_read_search --bounding-set=-dac_override,-dac_read_search)
source "$(dirname "$0")/../../scripts/lib/two-computers.sh"
start_two_computers
export QT_QPA_PLATFORM=offscreen
[ -n "$shots" ] && mkdir -p "$shots"

total=3000
big_mb=300
# How long the browser takes to serve each progress report, in ms (bench/copy_stop.sh varies it).
busy=${COPY_STOP_BUSY_MS:-5}
peer=$work/right-files
mine=$work/left-files
mkdir -p "$peer/many" "$peer/inbox" "$mine/downloads"
python3 -c 'import os, sys
for i in range(1, int(sys.argv[2]) + 1):
    open(os.path.join(sys.argv[1], "f%05d" % i), "wb").write(os.urandom(64))' "$peer/many" "$total"
head -c $((big_mb << 20)) /dev/urandom >"$mine/big.bin"
echo "after the stop" >"$mine/after.txt"
echo "after the stop" >"$peer/after.txt"

drv() { DBUS_SESSION_BUS_ADDRESS=${bus[left]} timeout 150 "$bin/macsorvel_ops_driver" --timeout 90 "$@"; }

# Files at or below DIR.
files_in() { find "$1" -type f 2>/dev/null | wc -l; }

# NAME OUT DEST FROM TO: what a stopped copy left is true. A path the application was told of
# (a "said" line of OUT) or found under DEST has its source where FROM is replaced by TO
# (download: destination to source) or, for a path under TO, is itself the source (upload).
check_stopped() {
  local name=$1 out=$2 dest=$3 from=$4 to=$5 ms before after
  ms=$(sed -n 's/^stopped //p' "$out")
  [ -n "$ms" ] || fail "$name: no stop measured: $(grep -v '^said ' "$out")"
  [ "$ms" -lt 10000 ] || fail "$name: the copy ended ${ms} ms after Cancel"
  ! grep -qx panel-again "$out" || fail "$name: the copy panel came back after Cancel"
  # Nothing more arrives once the copy said it ended.
  before=$(files_in "$dest")
  sleep 2
  after=$(files_in "$dest")
  [ "$before" = "$after" ] || fail "$name: files went on arriving after the stop: $before then $after"
  # Every file said to have arrived is there, whole; everything at the destination is a whole
  # copy of its source (no file cut short under its name, no temporary left).
  python3 - "$out" "$dest" "$from" "$to" <<'PY' || fail "$name: what the copy left is not what was said"
import filecmp, os, sys
out, dest, frm, to = sys.argv[1:]
def pair(p):  # (source, copy)
    if p.startswith(to + "/"):
        return p, frm + p[len(to):]
    return to + p[len(frm):], p
said = [l[5:].rstrip("\n") for l in open(out) if l.startswith("said ")]
there = [os.path.join(d, f) for d, _, fs in os.walk(dest) for f in fs]
bad = 0
for what, paths in (("said to have arrived", said), ("lying at the destination", there)):
    for p in paths:
        src, copy = pair(p)
        if not (os.path.isfile(src) and os.path.isfile(copy) and filecmp.cmp(src, copy, shallow=False)):
            print("%s %s is not a whole copy of %s" % (what, copy, src), file=sys.stderr)
            bad += 1
sys.exit(1 if bad else 0)
PY
  echo "$ms"
}

# Right to left: the folder of small files dragged out to a local folder, stopped once some
# hundreds have arrived; then the next download.
drv --stop-after 300 --busy "$busy" ${shots:+--shot-progress "$shots/browser_copy_stop_progress.png"} \
  ${shots:+--shot-stopped "$shots/browser_copy_stop_download.png"} --again after.txt \
  "$peer" download many "$mine/downloads" >"$work/down.out" 2>"$work/down.err" ||
  fail "download: $(cat "$work/down.err")"
down_ms=$(check_stopped download "$work/down.out" "$mine/downloads/many" "$mine/downloads" "$peer")
down_files=$(files_in "$mine/downloads/many")
[ "$down_files" -lt "$total" ] || fail "download: the stop came too late, all $total files arrived"
grep -qx "again done" "$work/down.out" && cmp -s "$peer/after.txt" "$mine/downloads/after.txt" ||
  fail "download: the copy after the stop did not arrive"

# Left to right: the big file dropped on the list, Cancel pressed twice; then the next upload.
drv --stop-after 0 --twice --busy "$busy" ${shots:+--shot-stopped "$shots/browser_copy_stop_upload.png"} --again "$mine/after.txt" \
  "$peer/inbox" upload "$mine/big.bin" >"$work/up.out" 2>"$work/up.err" || fail "upload: $(cat "$work/up.err")"
up_ms=$(check_stopped upload "$work/up.out" "$peer/inbox" "$peer/inbox" "$mine")
grep -qx "said $mine/big.bin" "$work/up.out" && fail "upload: the stop came too late, the big file arrived"
grep -qx "again done" "$work/up.out" && cmp -s "$mine/after.txt" "$peer/inbox/after.txt" ||
  fail "upload: the copy after the stop did not arrive"

if [ -n "$shots" ]; then
  for f in browser_copy_stop_download browser_copy_stop_upload; do [ -s "$shots/$f.png" ] || fail "no screenshot $f.png"; done
fi
echo "ok: serving each report in ${busy} ms, download stopped ${down_ms} ms after Cancel with $down_files of $total files, upload of ${big_mb} MB stopped ${up_ms} ms after Cancel pressed twice; the next copies arrived"
