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
#     reason (the name is too long) and a non-zero status;
#   - a peer folder holding a name that is not UTF-8 beside two plain files: `ls` and
#     `download` show and copy the two, name the third (its odd byte escaped) and fail;
#   - a download stopped by a peer file that cannot be read names that file. The daemons run
#     without root's file capabilities, so mode 000 keeps them out as it keeps out a user.
#
#   copy_incomplete.sh BIN_DIR
set -euo pipefail

bin=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/copy-incomplete.XXXXXX")
daemon_prefix=(setpriv --inh-caps=-dac_override,-dac_read_search --bounding-set=-dac_override,-dac_read_search)
source "$(dirname "$0")/../../scripts/lib/two-computers.sh"
start_two_computers

# ---- A folder past the listing's limit ----
big="$work/right-files/big"
mkdir -p "$big"
(cd "$big" && seq -f "f%05g" 1 66000 | xargs touch)
: >"$big/.hidden"  # dot names are not listed, so not counted as left out either

status=0
# The other computer reads 66,000 names for it: seconds on a quiet machine, a minute on a busy one.
ctl_timeout=150 ctl left ls "$big" >"$work/ls.out" 2>"$work/ls.err" || status=$?
[ $status -ne 0 ] || fail "ls of a folder listed in part exited 0"
[ "$(wc -l <"$work/ls.out")" -eq 65535 ] || fail "ls showed $(wc -l <"$work/ls.out") entries, not the 65,535 listed; it said: $(head -c 2000 "$work/ls.err")"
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
# ---- A name that cannot be sent ----
odd="$work/right-files/odd"
mkdir -p "$odd" "$work/left-odd"
echo one >"$odd/one"
echo two >"$odd/two"
echo odd >"$odd/$(printf 'odd\xffx.txt')"
status=0
ctl left ls "$odd" >"$work/odd-ls.out" 2>"$work/odd-ls.err" || status=$?
[ $status -ne 0 ] || fail "ls of a folder with a name that cannot be sent exited 0"
[ "$(cut -f1 "$work/odd-ls.out" | sort | tr '\n' ' ')" = "one two " ] || fail "ls showed: $(cat "$work/odd-ls.out")"
grep -qF 'linkdesk-ctl: ' "$work/odd-ls.err" && grep -qF 'the name that cannot be sent is odd\xFFx.txt' "$work/odd-ls.err" ||
  fail "ls did not name what it left out: $(cat "$work/odd-ls.err")"
status=0
ctl left download "$odd" "$work/left-odd" >"$work/odd-down.out" 2>"$work/odd-down.err" || status=$?
[ $status -ne 0 ] || fail "a download that left a name out exited 0"
grep -qF 'the name that cannot be sent is odd\xFFx.txt' "$work/odd-down.err" ||
  fail "the download did not name what it left out: $(cat "$work/odd-down.err")"
cmp -s "$odd/one" "$work/left-odd/odd/one" && cmp -s "$odd/two" "$work/left-odd/odd/two" ||
  fail "the plain files of the folder did not arrive"

# ---- A peer file that cannot be read ----
locked="$work/right-files/locked"
mkdir -p "$locked" "$work/left-locked"
echo first >"$locked/a-first"
echo secret >"$locked/b-secret"
chmod 000 "$locked/b-secret"
status=0
ctl left download "$locked" "$work/left-locked" >"$work/locked.out" 2>"$work/locked.err" || status=$?
chmod 600 "$locked/b-secret"
[ $status -eq 1 ] || fail "a download stopped by an unreadable file ended with $status"
grep -qF "linkdesk-ctl: download failed: $locked/b-secret: Read file data error" "$work/locked.err" ||
  fail "the read error does not name the file: $(cat "$work/locked.err")"

echo "ok: 65,535 of 66,000 listed, reported incomplete; deep upload refused past the limit ($got leaves arrived); a name that cannot be sent and an unreadable peer file are named: $(cat "$work/locked.err")"
