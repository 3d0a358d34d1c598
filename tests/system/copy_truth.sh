#!/usr/bin/env bash
# Every line of a copy is true, checked on the other computer byte for byte (two computers on
# one machine, daemons without root's file capabilities, driven by linkdesk-ctl):
#   - an upload with a read-only file of the peer in the middle: every other file and folder
#     arrives, the refused file is named by its path on the peer with the peer's reason, only
#     the files that arrived are said done, and the summary counts them;
#   - a folder holding a name the peer cannot store (63 x U+1D15E: 252 bytes, 504 composed):
#     that one item is named, its sibling arrives;
#   - an unreadable folder makes nothing on the peer; one file copied onto a name that is not
#     a folder is saved under that name, both ways, replacing a writable file there;
#   - a received file gives group and others nothing and keeps the source's time;
#   - a download where two local files are read-only, in two folders: both are named with
#     their reason and kept, every other file arrives, the summary counts them;
#   - once every client has left, nothing is written over without asking: busctl's upload onto
#     a peer file and download onto a local file are cancelled at the overwrite question;
#   - the cable cut during an upload and during a download, counted where a person looks: every
#     file said done is on the other computer with its bytes and time, none stands there unsaid
#     (an upload: at most the files the summary says may be there), nothing stands half-written
#     under its name, and the summary's counts are these.
#
#   copy_truth.sh BIN_DIR
set -euo pipefail

bin=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/copy-truth.XXXXXX")
daemon_prefix=(setpriv --inh-caps=-dac_override,-dac_read_search --bounding-set=-dac_override,-dac_read_search)
source "$(dirname "$0")/../../scripts/lib/two-computers.sh"
start_two_computers

left=$work/left-files right=$work/right-files
mkdir -p "$left" "$right"

# Each "KIND PATH done" line of FILE names a file whose copy at the other end (source
# folder $2, copy folder $3) has the same bytes and modification time.
check_done_lines() {
  local out=$1 from=$2 to=$3 kind=$4 path base=$2 n=0 bad
  [ "$kind" = download ] && base=$3
  while read -r path; do
    echo "${path#"$base"/}"
    n=$((n + 1))
  done < <(sed -n "s/^$kind \(.*\) done\$/\1/p" "$out") >"$work/said-done"
  bad=$(same_files --time "$from" "$to" <"$work/said-done") || fail "a file said done is not there whole with its time: $bad"
  echo "$n"
}

# ---- A read-only file of the peer among others ----
src=$left/four
mkdir -p "$src/sub" "$right/ro"
for f in a b c d; do echo "new $f" >"$src/$f.txt"; done
echo "below" >"$src/sub/e.txt"
echo "old" >"$right/ro/b.txt" && chmod 444 "$right/ro/b.txt"
status=0
ctl left upload "$src/a.txt" "$src/b.txt" "$src/c.txt" "$src/d.txt" "$src/sub" "$right/ro" >"$work/ro.out" 2>"$work/ro.err" ||
  status=$?
[ $status -eq 1 ] || fail "an upload with a refused file ended with $status"
grep -qx "linkdesk-ctl: upload failed: $right/ro/b.txt: The file is read-only; 4 of 5 files arrived on the other computer, the other 1 did not" \
  "$work/ro.err" || fail "the refusal is not named by the peer's path: $(cat "$work/ro.err")"
for f in a c d; do cmp -s "$src/$f.txt" "$right/ro/$f.txt" || fail "$f.txt did not arrive beside the refused file"; done
cmp -s "$src/sub/e.txt" "$right/ro/sub/e.txt" || fail "the folder did not arrive beside the refused file"
[ "$(cat "$right/ro/b.txt")" = old ] || fail "the read-only file changed"
! grep -q "b.txt done" "$work/ro.out" || fail "the refused file was said done"
[ "$(check_done_lines "$work/ro.out" "$src" "$right/ro" upload)" = 4 ] || fail "not every file that arrived was said done: $(cat "$work/ro.out")"
# Received files: the owner reads and writes, nobody else; the time is the source's.
[ "$(stat -c %a "$right/ro/a.txt")" = 600 ] || fail "a received file has mode $(stat -c %a "$right/ro/a.txt")"

# ---- A name the peer cannot store ----
long=$(python3 -c 'print("\U0001D15E" * 63, end="")')
mkdir -p "$left/names" "$right/in3"
echo "plain" >"$left/names/plain.txt"
echo "long" >"$left/names/$long"
status=0
ctl left upload "$left/names" "$right/in3" >"$work/long.out" 2>"$work/long.err" || status=$?
[ $status -eq 1 ] || fail "an upload with a name the peer cannot store ended with $status"
grep -qF "linkdesk-ctl: upload failed: $right/in3/names/$long: The name is too long for the other computer" "$work/long.err" ||
  fail "the long name is not named: $(cat "$work/long.err")"
cmp -s "$left/names/plain.txt" "$right/in3/names/plain.txt" || fail "the sibling of the long name did not arrive"
grep -qx "upload $left/names/plain.txt done" "$work/long.out" || fail "the sibling was not said done: $(cat "$work/long.out")"

# ---- An unreadable folder makes nothing on the peer ----
mkdir -p "$left/tree/locked" "$right/in5"
echo "x" >"$left/tree/locked/x" && echo "ok" >"$left/tree/ok.txt"
chmod 000 "$left/tree/locked"
status=0
ctl left upload "$left/tree" "$right/in5" >"$work/locked.out" 2>"$work/locked.err" || status=$?
chmod 700 "$left/tree/locked"
[ $status -eq 1 ] && grep -qF "$left/tree/locked: The folder could not be read: Permission denied" "$work/locked.err" ||
  fail "an unreadable folder ($status): $(cat "$work/locked.err")"
cmp -s "$left/tree/ok.txt" "$right/in5/tree/ok.txt" || fail "the readable file beside it did not arrive"
[ ! -e "$right/in5/tree/locked" ] || fail "the unreadable folder was made on the peer"

# ---- One file onto a name that is not a folder, both ways ----
head -c 300000 /dev/urandom >"$left/one.bin"
touch -d "2021-03-04 05:06:07" "$left/one.bin"
ctl left upload "$left/one.bin" "$right/renamed.bin" >"$work/one.out" 2>&1 || fail "upload under a new name: $(cat "$work/one.out")"
cmp -s "$left/one.bin" "$right/renamed.bin" && [ ! -d "$right/renamed.bin" ] || fail "the file was not saved under its new name"
[ "$(stat -c %Y "$left/one.bin")" = "$(stat -c %Y "$right/renamed.bin")" ] || fail "the renamed copy lost its time"
grep -qx "upload $left/one.bin done" "$work/one.out" || fail "upload under a new name: $(cat "$work/one.out")"
echo "to be replaced" >"$right/existing.txt"
ctl left upload "$left/one.bin" "$right/existing.txt" >"$work/over.out" 2>&1 || fail "upload onto a file: $(cat "$work/over.out")"
cmp -s "$left/one.bin" "$right/existing.txt" || fail "the peer's file was not replaced"
ctl left download "$right/renamed.bin" "$left/back.bin" >"$work/back.out" 2>&1 || fail "download under a new name: $(cat "$work/back.out")"
cmp -s "$left/one.bin" "$left/back.bin" && [ ! -d "$left/back.bin" ] || fail "the download was not saved under its new name"
grep -qx "download $left/back.bin done" "$work/back.out" || fail "download under a new name: $(cat "$work/back.out")"
[ -z "$(find "$left" -maxdepth 1 -name '.linkdesk-ctl-*')" ] || fail "the staging folder stayed"
[ "$(stat -c %a "$left/back.bin")" = 600 ] || fail "a downloaded file has mode $(stat -c %a "$left/back.bin")"

# ---- A download goes on past the files it may not write ----
mkdir -p "$right/tree3/d1" "$right/tree3/d2" "$left/in3/tree3/d1" "$left/in3/tree3/d2"
for d in d1 d2; do for f in a b c d; do echo "$d $f" >"$right/tree3/$d/$f.txt"; done; done
for d in d1 d2; do echo "LOCAL ORIGINAL" >"$left/in3/tree3/$d/b.txt" && chmod 444 "$left/in3/tree3/$d/b.txt"; done
status=0
ctl left download "$right/tree3" "$left/in3" >"$work/rod.out" 2>"$work/rod.err" || status=$?
[ $status -eq 1 ] || fail "a download with read-only files here ended with $status"
for d in d1 d2; do
  grep -qF "$left/in3/tree3/$d/b.txt: Can't write to file" "$work/rod.err" || fail "$d/b.txt is not named: $(cat "$work/rod.err")"
  [ "$(cat "$left/in3/tree3/$d/b.txt")" = "LOCAL ORIGINAL" ] || fail "the read-only $d/b.txt changed"
  for f in a c d; do cmp -s "$right/tree3/$d/$f.txt" "$left/in3/tree3/$d/$f.txt" || fail "$d/$f.txt did not arrive"; done
done
grep -q "6 of 8 files arrived, the other 2 did not" "$work/rod.err" || fail "the summary of the download: $(cat "$work/rod.err")"
[ "$(check_done_lines "$work/rod.out" "$right/tree3" "$left/in3/tree3" download)" = 6 ] ||
  fail "not every file that arrived was said done: $(cat "$work/rod.out")"

# ---- Nothing written over once the last client has left ----
# Every ctl above registered its callbacks and left the bus. busctl asks for copies onto
# existing files: with nobody to ask, the overwrite question cancels both.
echo "PEER ORIGINAL" >"$right/kept.txt" && echo "replacement" >"$left/kept.txt"
mkdir -p "$left/keep" && echo "LOCAL ORIGINAL" >"$left/keep/kept.txt"
cancelled_up=$(grep -c "upload cancelled at the overwrite question" "$work/daemon-left.log" || true)
cancelled_down=$(grep -c "Preparing downlaod files err: DownloadError 1" "$work/daemon-left.log" || true)
DBUS_SESSION_BUS_ADDRESS=${bus[left]} busctl --user call com.linkdesk.VuzAdorIduzuz /VuzAdorIduzuz \
  com.linkdesk.ZEMFileManagerDO UploadFilesToRemotePath ass 1 "$left/kept.txt" "$right" || fail "busctl upload refused"
DBUS_SESSION_BUS_ADDRESS=${bus[left]} busctl --user call com.linkdesk.VuzAdorIduzuz /VuzAdorIduzuz \
  com.linkdesk.ZEMFileManagerDO DownloadPathsToLocal 'a(ssutxxx)s' 1 "$right/kept.txt" kept.txt 0 14 0 0 0 "$left/keep" ||
  fail "busctl download refused"
within 30 eval '[ "$(grep -c "upload cancelled at the overwrite question" "$work/daemon-left.log")" -gt "$cancelled_up" ]' ||
  fail "the upload onto a peer file was not cancelled"
within 30 eval '[ "$(grep -c "Preparing downlaod files err: DownloadError 1" "$work/daemon-left.log")" -gt "$cancelled_down" ]' ||
  fail "the download onto a local file was not cancelled"
[ "$(cat "$right/kept.txt")" = "PEER ORIGINAL" ] || fail "the peer's file was written over without asking"
[ "$(cat "$left/keep/kept.txt")" = "LOCAL ORIGINAL" ] || fail "the local file was written over without asking"

# ---- The cable cut during a copy ----
# Upload: many small files, cut once a few rounds are through.
step "an upload of 1500 files, the cable cut once 300 chunks are in"
mkdir -p "$left/many" "$right/cut"
# FOLDER COUNT SIZE PREFIX: COUNT files of SIZE random bytes.
random_files() { python3 -c 'import os, sys
for i in range(1, int(sys.argv[2]) + 1):
    open(os.path.join(sys.argv[1], "%s%04d" % (sys.argv[4], i)), "wb").write(os.urandom(int(sys.argv[3])))' "$@"; }
random_files "$left/many" 1500 3000 f
base=$(chunk_count right)
ctl left upload "$left/many" "$right/cut" >"$work/cut.out" 2>"$work/cut.err" & copy=$!
within_poll=0.01 within 60 chunks_received right $((base + 300)) || fail "the upload did not get under way"
"$bin/cable_control" "$work/cable.sock" unplug 1 || fail "cannot unplug the far end"
status=0
wait $copy || status=$?
[ $status -eq 1 ] || fail "an upload cut off ended with $status: $(cat "$work/cut.err")"
done_up=$(check_done_lines "$work/cut.out" "$left/many" "$right/cut/many" upload)
# The files that went out whole but whose round's end was lost may stand there: the summary
# says how many at most, and says them not confirmed rather than missing.
maybe=0
if grep -qx "linkdesk-ctl: upload failed: Device disconnected; $done_up of 1500 files arrived on the other computer, the other $((1500 - done_up)) did not" \
  "$work/cut.err"; then
  maybe=0
elif line=$(grep -x "linkdesk-ctl: upload failed: Device disconnected; $done_up of 1500 files confirmed on the other computer, the other $((1500 - done_up)) not confirmed (up to [0-9]* of them may be there)" "$work/cut.err"); then
  maybe=$(sed 's/.*(up to \([0-9]*\) of them.*/\1/' <<<"$line")
else
  fail "the summary of a cut upload: $(cat "$work/cut.err") ($done_up said done)"
fi
on_peer=$(find "$right/cut/many" -type f | wc -l)
[ "$on_peer" -ge "$done_up" ] && [ "$on_peer" -le $((done_up + maybe)) ] ||
  fail "$on_peer files on the peer, $done_up said done, up to $maybe more said possible"
bad=$(cd "$right/cut/many" && printf '%s\n' * | same_files . "$left/many") || fail "a file stands on the peer but is not whole: $bad"
[ "$done_up" -gt 0 ] && [ "$done_up" -lt 1500 ] || fail "the cut came at a wrong time: $done_up done"

"$bin/cable_control" "$work/cable.sock" plug 1 || fail "cannot plug the far end back"
within 30 ctl left login || fail "left could not log in again"
within 30 ctl right login || fail "right could not log in again"

# Download: larger files of the peer's; the cable server is killed once some are in.
step "a download of 400 files, the cable server killed once 40 are in"
mkdir -p "$left/down" "$right/many"
random_files "$right/many" 400 200000 g
arrived_here() { [ "$(find "$left/down/many" -type f 2>/dev/null | wc -l)" -ge "$1" ]; }
ctl left download "$right/many" "$left/down" >"$work/dcut.out" 2>"$work/dcut.err" & copy=$!
within_poll=0.01 within 60 arrived_here 40 || fail "the download did not get under way"
{ kill -KILL "$cable" && wait "$cable"; } 2>/dev/null || true
status=0
wait $copy || status=$?
[ $status -eq 1 ] || fail "a download cut off ended with $status: $(cat "$work/dcut.err")"
done_down=$(check_done_lines "$work/dcut.out" "$right/many" "$left/down/many" download)
grep -qx "linkdesk-ctl: download failed: Device disconnected; $done_down of 400 files arrived, the other $((400 - done_down)) did not" "$work/dcut.err" ||
  fail "the summary of a cut download: $(cat "$work/dcut.err") ($done_down said done)"
# Every file here was said done (none unsaid), and none stands half-written under its name.
here=$(find "$left/down/many" -type f | wc -l)
[ "$here" = "$done_down" ] || fail "$here files stand here after the cut, $done_down said done"
bad=$(cd "$left/down/many" && printf '%s\n' * | same_files . "$right/many") || fail "a file stands incomplete after the cut: $bad"

echo "ok: a refused file among others, a long name, an unreadable folder, copies under a new name; cut upload $done_up/1500 and download $done_down files said done, each in place"
