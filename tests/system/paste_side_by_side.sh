#!/usr/bin/env bash
# Two daemons of one user side by side, each offering the other computer's files for a paste on
# its own display's clipboard: both are armed at once and both watch the same trees (the scratch
# folder lies on a volume each of them walks), so each sees the other's placeholder, its copies
# and a stranger's files of the same name. Each paste downloads only into the folder its own
# placeholder was pasted into; each daemon's own placeholder stays as it was; a file of the name
# another program wrote (some text, or nothing) starts no download and stays where it is.
#
#   paste_side_by_side.sh BIN_DIR
set -euo pipefail

bin=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/paste-side-by-side.XXXXXX")
source "$(dirname "$0")/../../scripts/lib/two-computers.sh"
source "$(dirname "$0")/../../scripts/lib/paste.sh"

start_two_computers
name=.SRVClipboardFileOfPaste
mkdir -p "$work/left/Report/img" "$work/right/Photos" \
  "$work/home-left/PastedL" "$work/home-left/Empty" "$work/home-right/PastedR" "$work/home-right/Stranger"
echo "quarterly" >"$work/left/Report/summary.txt"
head -c 200000 /dev/urandom >"$work/left/Report/img/chart.raw"
head -c 150000 /dev/urandom >"$work/right/Photos/beach.jpg"

logged() { grep -qF -- "$2" "$work/daemon-$1.log"; }
# What a file is, to tell it was left untouched: inode, size, change time and content.
fingerprint() { stat -c '%i %s %Z' "$1" && md5sum <"$1"; }

# Each side offers the other's items, then each walks its trees (or reaches its watch limit).
offer_for_paste right "$work/left/Report"
offer_for_paste left "$work/right/Photos"
echo "both offers made; waiting (90 s at most) for both folder watches to cover the trees"
covered() { logged "$1" 'every folder walked' || logged "$1" 'a paste elsewhere is found through its read'; }
within 90 eval 'covered left && covered right' ||
  fail "a folder watch never covered its trees (left: $(covered left && echo yes || echo no), right: $(covered right && echo yes || echo no))"
# Offered anew, now that each watch covers the other's private folder: each new placeholder is
# written where the other daemon sees it.
offer_for_paste right "$work/left/Report"
placeholder_right=$placeholder
offer_for_paste left "$work/right/Photos"
placeholder_left=$placeholder
[ "$placeholder_left" != "$placeholder_right" ] || fail "both daemons offer the same file $placeholder"
cmp -s "$placeholder_left" "$placeholder_right" && fail "both daemons' placeholders hold the same content"
before_left=$(fingerprint "$placeholder_left")
before_right=$(fingerprint "$placeholder_right")

# Another program's files of the name: some text in one folder, an empty file in another.
echo "a note of another program" >"$work/home-right/Stranger/$name"
: >"$work/home-left/Empty/$name"
stranger_before=$(fingerprint "$work/home-right/Stranger/$name")
empty_before=$(fingerprint "$work/home-left/Empty/$name")

# Each daemon looks at the one in its home and leaves it (the empty one once its wait for
# content is over); then both paste.
echo "waiting (20 s at most each) for the daemons to look at the stranger's files"
within 20 logged right "$work/home-right/Stranger/$name is not this offer's placeholder, left alone" ||
  fail "the right daemon never looked at the stranger's file"
within 20 logged left "$work/home-left/Empty/$name never became this offer's placeholder, left alone" ||
  fail "the left daemon never finished with the empty file"

# Both pasted at once, as file managers copy.
cp "$placeholder_right" "$work/home-right/PastedR/"
cp "$placeholder_left" "$work/home-left/PastedL/"
echo "both pasted; waiting (60 s at most) for both downloads to arrive whole"
within 60 eval 'cmp -s "$work/left/Report/img/chart.raw" "$work/home-right/PastedR/Report/img/chart.raw" &&
  cmp -s "$work/right/Photos/beach.jpg" "$work/home-left/PastedL/Photos/beach.jpg"' ||
  fail "the pasted files did not arrive whole (right: $(ls -A "$work/home-right/PastedR"), left: $(ls -A "$work/home-left/PastedL"))"
echo "waiting (20 s at most) for both pasted placeholders to go"
within 20 test ! -e "$work/home-right/PastedR/$name" -a ! -e "$work/home-left/PastedL/$name" ||
  fail "a pasted placeholder stayed in its folder"
diff -r "$work/left/Report" "$work/home-right/PastedR/Report" || fail "the folder downloaded on the right differs"
diff -r "$work/right/Photos" "$work/home-left/PastedL/Photos" || fail "the folder downloaded on the left differs"
[ "$(ls -A "$work/home-right/PastedR")" = Report ] || fail "the right paste holds $(ls -A "$work/home-right/PastedR")"
[ "$(ls -A "$work/home-left/PastedL")" = Photos ] || fail "the left paste holds $(ls -A "$work/home-left/PastedL")"
echo "ok: each paste downloaded its own offer into its own folder"

[ "$(fingerprint "$work/home-right/Stranger/$name")" = "$stranger_before" ] || fail "the stranger's file was touched"
[ "$(fingerprint "$work/home-left/Empty/$name")" = "$empty_before" ] || fail "the empty file was touched"
[ "$(ls -A "$work/home-right/Stranger")" = "$name" ] || fail "a stranger's file started a download: $(ls -A "$work/home-right/Stranger")"
[ "$(ls -A "$work/home-left/Empty")" = "$name" ] || fail "an empty file started a download: $(ls -A "$work/home-left/Empty")"
echo "ok: a stranger's files of the name started nothing and stayed"

# Each daemon's own placeholder, seen by the other, is as it was.
[ "$(fingerprint "$placeholder_left")" = "$before_left" ] || fail "the left daemon's placeholder was touched"
[ "$(fingerprint "$placeholder_right")" = "$before_right" ] || fail "the right daemon's placeholder was touched"
for side in left right; do
  n=$(grep -c "paste: .* item(s) of the peer into" "$work/daemon-$side.log" || true)
  [ "$n" = 1 ] || fail "the $side daemon started $n downloads: $(grep "item(s) of the peer into" "$work/daemon-$side.log")"
done
echo "ok: each daemon's placeholder left untouched by the other, one download each"
# What each daemon left alone of this run's files, and how its folder watch went.
grep -HE "not this offer's placeholder|never became" "$work"/daemon-*.log | grep -F "$work/" | sed "s|$work/||g; s/^/  /" || true
grep -H "folder watch" "$work"/daemon-*.log | sed "s|$work/||g; s/^/  /" || true
