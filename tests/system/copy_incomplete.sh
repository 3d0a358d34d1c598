#!/usr/bin/env bash
# No listing or copy looks whole while items are missing. Two computers on one machine,
# driven by linkdesk-ctl:
#   - a folder of the peer with more entries than one listing carries (66,000 empty files):
#     `ls` shows the first 65,535 and ends with an error that names the folder and the 465
#     entries left out, and a non-zero status (a download of such a folder, which copies what
#     was listed and reports the same, moves 131,000 commands through the emulated cable: the
#     daemon tests run it with the serving side's listing cut at a few entries);
#   - an upload of a tree nested deeper than a path can name (22 folders of 200-byte names):
#     everything a path can name arrives, and the item past the limit is reported with its
#     reason (the name is too long) and a non-zero status.
#
#   copy_incomplete.sh BIN_DIR
set -euo pipefail

bin=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/copy-incomplete.XXXXXX")
source "$(dirname "$0")/../../scripts/lib/two-computers.sh"
start_two_computers

# ---- A folder past the listing's limit ----
big="$work/right-files/big"
mkdir -p "$big"
(cd "$big" && seq -f "f%05g" 1 66000 | xargs touch)
: >"$big/.hidden"  # dot names are not listed, so not counted as left out either

status=0
ctl left ls "$big" >"$work/ls.out" 2>"$work/ls.err" || status=$?
[ $status -ne 0 ] || fail "ls of a folder listed in part exited 0"
[ "$(wc -l <"$work/ls.out")" -eq 65535 ] || fail "ls showed $(wc -l <"$work/ls.out") entries, not the 65,535 listed"
grep -q "$big:465 entries were left out" "$work/ls.err" || fail "ls did not name the folder and what it lacks: $(cat "$work/ls.err")"

rm -rf "$big"

# ---- A tree deeper than a path can name ----
# The local tree lies deeper than its copy will, so only this side's paths outgrow the limit.
deep="$work/left-files/$(printf 'p%.0s' $(seq 60))/deep"
mkdir -p "$deep" "$work/right-files/in"
(
  cd "$deep"
  for i in $(seq 1 22); do
    letter=$(printf "\\x$(printf %x $((96 + i)))")
    name=$(printf "%200s" "" | tr ' ' "$letter")
    mkdir "$name" && cd "$name" && echo leaf >leaf
  done
)
status=0
ctl left upload "$deep" "$work/right-files/in" >"$work/up.out" 2>"$work/up.err" || status=$?
[ $status -ne 0 ] || fail "an upload that left items out exited 0"
grep -q "The item could not be read: File name too long" "$work/up.err" ||
  fail "the upload did not give the reason: $(cut -c1-300 "$work/up.err")"
# What a path can name arrived: the deepest such leaf on the peer's side.
sent=$(cd "$deep" && find . -name leaf 2>/dev/null | awk -v base=${#deep} 'base + length($0) - 1 <= 4095' | wc -l)
got=$(cd "$work/right-files/in/deep" && find . -name leaf | wc -l)
[ "$got" -ge "$sent" ] && [ "$got" -gt 10 ] || fail "$got leaves arrived, $sent could be named"
echo "ok: 65,535 of 66,000 listed, reported incomplete; deep upload refused past the limit ($got leaves arrived): $(head -c 200 "$work/up.err")"
