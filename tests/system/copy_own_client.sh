#!/usr/bin/env bash
# Two programs copy through one daemon at once, both ways (two computers on one machine,
# daemons without root's file capabilities): linkdesk-ctl copies a tree of 3,000 small files
# while busctl, a client that registers no callbacks, asks the same daemon for two copies of
# one file each, one onto a name that exists and one onto a new name. No application runs, so
# busctl's copies have nobody to answer to:
#   - the copy onto the existing name is cancelled at its overwrite question: the file there
#     stays byte for byte (nothing replaced without a yes);
#   - the download onto the new name arrives (nothing to ask); the upload onto the new name is
#     cancelled too, since an upload asks its question for every session, also when no file
#     exists on the peer, and with nobody to ask it sends nothing;
#   - a stop busctl asks for then (StopUpload, StopDownload) reaches none of the copies: none
#     of them is busctl's own;
#   - linkdesk-ctl hears nothing of either: none of busctl's files in its lines, its copy not
#     ended by theirs nor by busctl's stop; it says every one of its files done, ends with exit
#     0, and its tree stands whole at the other end, byte for byte.
#
#   copy_own_client.sh BIN_DIR
set -euo pipefail

bin=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/copy-own-client.XXXXXX")
daemon_prefix=(setpriv --inh-caps=-dac_override,-dac_read_search --bounding-set=-dac_override,-dac_read_search)
source "$(dirname "$0")/../../scripts/lib/two-computers.sh"
start_two_computers

left=$work/left-files right=$work/right-files
mkdir -p "$left" "$right"
total=3000
# FOLDER: $total files of 64 bytes in 30 folders.
small_tree() { python3 -c 'import os, sys
for i in range(int(sys.argv[2])):
    d = os.path.join(sys.argv[1], "d%02d" % (i % 30))
    os.makedirs(d, exist_ok=True)
    open(os.path.join(d, "f%05d" % i), "wb").write(os.urandom(64))' "$1" "$total"; }
count() { find "$1" -type f 2>/dev/null | wc -l; }
busctl_left() {
  DBUS_SESSION_BUS_ADDRESS=${bus[left]} busctl --user call com.linkdesk.VuzAdorIduzuz /VuzAdorIduzuz \
    com.linkdesk.ZEMFileManagerDO "$@"
}
# How many times the left daemon's log holds $1.
said() { grep -c -- "$1" "$work/daemon-left.log" || true; }

# KIND TREE DESTINATION KEPT ORIGINAL: linkdesk-ctl copies TREE into DESTINATION; once it is
# under way, busctl_copy KIND asks for busctl's two copies, one onto KEPT (whose bytes are
# ORIGINAL's). Then checks what each client got, where a person would look.
side_by_side() {
  local kind=$1 tree=$2 into=$3 kept=$4 original=$5 copy status=0 cancelled questions=1
  # What the daemon logs when a copy's overwrite question cancels it.
  local what="upload cancelled at the overwrite question"
  [ "$kind" = download ] && what="Preparing downlaod files err: DownloadError 1"
  [ "$kind" = upload ] && questions=2
  cancelled=$(said "$what")
  ctl left "$kind" "$tree" "$into" >"$work/$kind.out" 2>"$work/$kind.err" & copy=$!
  within 60 eval '[ "$(count "$into")" -ge 100 ]' || fail "the ctl $kind did not get under way"
  echo "ctl's $kind under way ($(count "$into") files); busctl asks for its copies"
  busctl_copy "$kind"
  within 30 eval '[ "$(said "$what")" -ge $((cancelled + questions)) ] || ! cmp -s "$original" "$kept"' || true
  cmp -s "$original" "$kept" || fail "busctl's $kind replaced $kept without a yes"
  [ "$(said "$what")" -ge $((cancelled + questions)) ] || fail "busctl's ${kind}s were not cancelled at their question"
  kill -0 "$copy" 2>/dev/null ||
    fail "ctl's $kind had ended before busctl's copies did: they did not run side by side ($(tail -1 "$work/$kind.out"))"
  echo "busctl's copies settled while ctl's $kind ran ($(count "$into") files)"
  wait "$copy" || status=$?
  ! grep -q "taken.txt\|fresh.txt" "$work/$kind.out" "$work/$kind.err" || fail "ctl took busctl's files for its own:
$(grep "taken.txt\|fresh.txt" "$work/$kind.out" "$work/$kind.err")"
  [ $status -eq 0 ] || fail "ctl's $kind ended with $status: $(cat "$work/$kind.err")"
  grep -qx "$kind finished" "$work/$kind.out" || fail "ctl's $kind did not say it finished"
  [ "$(grep -c "^$kind .* done$" "$work/$kind.out")" = $total ] ||
    fail "ctl said $(grep -c "^$kind .* done$" "$work/$kind.out") of its $total files done"
  diff -r "$tree" "$into/$(basename "$tree")" >/dev/null || fail "ctl's $kind did not arrive whole"
  echo "ctl's $kind whole: $total files, exit 0"
}

# Upload: busctl's files go from the left computer into the right one's folder $right/up.
busctl_copy() {
  if [ "$1" = upload ]; then
    busctl_left UploadFilesToRemotePath ass 1 "$left/one/taken.txt" "$right/up" || fail "busctl upload refused"
    busctl_left UploadFilesToRemotePath ass 1 "$left/one/fresh.txt" "$right/up" || fail "busctl upload refused"
  else
    busctl_left DownloadPathsToLocal 'a(ssutxxx)s' 1 "$right/one/taken.txt" taken.txt 0 12 0 0 0 "$left/down" ||
      fail "busctl download refused"
    busctl_left DownloadPathsToLocal 'a(ssutxxx)s' 1 "$right/one/fresh.txt" fresh.txt 0 12 0 0 0 "$left/down" ||
      fail "busctl download refused"
  fi
  # Then a stop from a program that asked for none of the copies under way: it reaches none.
  if [ "$1" = upload ]; then busctl_left StopUpload u 0; else busctl_left StopDownload; fi ||
    fail "busctl's stop refused"
}

mkdir -p "$left/one" "$right/up" "$right/one" "$left/down"
small_tree "$left/tree-up"
small_tree "$right/tree-down"
printf 'NEW CONTENT\n' >"$left/one/taken.txt" && printf 'FRESH ONE..\n' >"$left/one/fresh.txt"
printf 'NEW CONTENT\n' >"$right/one/taken.txt" && printf 'FRESH ONE..\n' >"$right/one/fresh.txt"
printf 'PEER ORIGINAL, KEEP ME\n' >"$right/up/taken.txt"
printf 'LOCAL ORIGINAL, KEEP ME\n' >"$left/down/taken.txt"
cp "$right/up/taken.txt" "$work/peer-original" && cp "$left/down/taken.txt" "$work/local-original"

side_by_side upload "$left/tree-up" "$right/up" "$right/up/taken.txt" "$work/peer-original"
[ ! -e "$right/up/fresh.txt" ] || fail "busctl's upload onto a new name was sent with nobody to ask"

side_by_side download "$right/tree-down" "$left/down" "$left/down/taken.txt" "$work/local-original"
within 20 cmp -s "$right/one/fresh.txt" "$left/down/fresh.txt" || fail "busctl's download onto a new name did not arrive"

echo "ok: both ways, ctl's $total files arrived whole beside busctl's copies; nothing replaced without a yes"
