#!/usr/bin/env bash
# A download of a tree of many folders is counted against the whole request and checked where a
# person looks (two computers on one machine, daemons without root's file capabilities, driven
# by linkdesk-ctl):
#   - a local folder that exists and may not be written, mid-tree: its sub-folder cannot be
#     made and is named with its reason, its files and those of the folder itself counted as
#     not arrived; every other folder's files arrive byte for byte and the count is the
#     whole request's;
#   - the cable unplugged part-way through a tree of 60 folders: every file said done stands
#     whole, every file standing here was said done, and the last line never reads as
#     complete: it counts against the whole tree, or says the rest was not reached.
#
#   download_walk.sh BIN_DIR
set -euo pipefail

bin=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/download-walk.XXXXXX")
daemon_prefix=(setpriv --inh-caps=-dac_override,-dac_read_search --bounding-set=-dac_override,-dac_read_search)
source "$(dirname "$0")/../../scripts/lib/two-computers.sh"
start_two_computers

left=$work/left-files right=$work/right-files
mkdir -p "$left" "$right"

# ROOT FOLDERS FILES SIZE: FOLDERS folders d01.., each with FILES random files of SIZE bytes and
# a sub-folder s holding as many.
make_tree() { python3 -c 'import os, sys
root, folders, files, size = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
for d in range(1, folders + 1):
    for at in ("d%02d" % d, os.path.join("d%02d" % d, "s")):
        os.makedirs(os.path.join(root, at), exist_ok=True)
        for f in range(1, files + 1):
            open(os.path.join(root, at, "f%02d" % f), "wb").write(os.urandom(size))' "$@"; }

# The files said done ("download PATH done" lines of FILE), each compared with its source under
# FROM (its copy lies under TO); prints how many.
check_done_lines() {
  local out=$1 from=$2 to=$3 path n=0
  while read -r path; do
    cmp -s "$from/${path#"$to"/}" "$path" || fail "$path said done, but it differs from its source or is missing"
    n=$((n + 1))
  done < <(sed -n 's/^download \(.*\) done$/\1/p' "$out")
  echo "$n"
}

# ---- A local folder that may not be written, mid-tree ----
make_tree "$right/ro" 20 10 2000
mkdir -p "$left/in/ro/d02" && chmod 555 "$left/in/ro/d02"
status=0
ctl left download "$right/ro" "$left/in" >"$work/ro.out" 2>"$work/ro.err" || status=$?
chmod 755 "$left/in/ro/d02"
[ $status -eq 1 ] || fail "a download with a folder that may not be written ended with $status: $(cat "$work/ro.err")"
grep -qF "cannot create folder $left/in/ro/d02/s: Permission denied (10 files in it not copied)" "$work/ro.err" ||
  fail "the folder that could not be made is not named with its reason: $(cat "$work/ro.err")"
grep -q "; 380 of 400 files arrived, the other 20 did not\$" "$work/ro.err" ||
  fail "the count is not the whole request's: $(cat "$work/ro.err")"
echo "$(tail -n 1 "$work/ro.err")"
[ "$(check_done_lines "$work/ro.out" "$right/ro" "$left/in/ro")" = 380 ] || fail "not 380 files said done: $(cat "$work/ro.out")"
for d in $(seq -f "d%02g" 1 20); do
  [ "$d" = d02 ] && continue
  diff -r "$right/ro/$d" "$left/in/ro/$d" >/dev/null || fail "the folder $d did not arrive whole"
done
[ -z "$(ls -A "$left/in/ro/d02")" ] || fail "something was written into the folder that may not be written"

# ---- The cable unplugged part-way through a tree of many folders ----
make_tree "$right/big" 60 8 20000
total=$(find "$right/big" -type f | wc -l)
arrived_here() { [ "$(find "$left/cut" -type f 2>/dev/null | wc -l)" -ge "$1" ]; }
mkdir -p "$left/cut"
ctl left download "$right/big" "$left/cut" >"$work/cut.out" 2>"$work/cut.err" & copy=$!
within_poll=0.01 within 60 arrived_here 100 || fail "the download did not get under way: $(cat "$work/cut.err")"
"$bin/cable_control" "$work/cable.sock" unplug 1 || fail "cannot unplug the far end"
echo "unplugged with $(find "$left/cut" -type f | wc -l) files here"
status=0
wait $copy || status=$?
[ $status -eq 1 ] || fail "a download cut off ended with $status: $(cat "$work/cut.err")"
done_down=$(check_done_lines "$work/cut.out" "$right/big" "$left/cut/big")
here=$(find "$left/cut/big" -type f | wc -l)
[ "$here" = "$done_down" ] || fail "$here files stand here after the cut, $done_down said done"
[ "$done_down" -gt 0 ] && [ "$done_down" -lt "$total" ] || fail "the cut came at a wrong time: $done_down of $total done"
last=$(tail -n 1 "$work/cut.err")
echo "$last"
# The count is the files said done, against the whole tree or naming what was not reached.
if ! grep -qx "linkdesk-ctl: download failed: Device disconnected; $done_down of $total files arrived, the other $((total - done_down)) did not" <<<"$last"; then
  grep -q "the copy did not reach [0-9]* folders of the other computer, from $right/big/[^ ]* on, nor what they hold" <<<"$last" ||
    fail "the last line does not name the folders not reached: $last"
  grep -Eq "; ($done_down of the [0-9]+ files reached arrived, the other [0-9]+ did not|$done_down files arrived); the rest of the request was not reached\$" <<<"$last" ||
    fail "the last line does not count the $done_down files said done, or reads as complete: $last"
  # The first folder named as not reached has nothing here.
  first=$(sed 's/.*from \(.*\) on, nor what they hold.*/\1/' <<<"$last")
  [ -z "$(find "$left/cut/big/${first#"$right/big/"}" -type f 2>/dev/null)" ] || fail "$first was named not reached, but files of it stand here"
fi

echo "ok: a refused folder named and counted, 380 of 400 arrived; a cut at $done_down of $total files counted truly"
