#!/usr/bin/env bash
# The browser's file operations as a person uses them, on two computers on one machine: the
# cable server, a WendlarkDemon on each end on private session buses, and the browser's code
# (the window offscreen, driven by macsorvel_ops_driver) on the left side. It lists a folder
# of the right side, drags a tree out of it, drops a tree onto it, answers the overwrite
# question both ways, renames (in the list's name editor), deletes and makes a folder there,
# checking each result on disk;
# Delete pressed on the drop shelf leaves the peer's file where it is.
# Screenshots of the browser's listing and of the progress panel mid-copy are saved as PNG.
#
#   browser_file_ops.sh BIN_DIR [SCREENSHOT_DIR]
set -euo pipefail

bin=$1
shots=${2:-}
work=$(mktemp -d "${TMPDIR:-/tmp}/browser-ops.XXXXXX")
source "$(dirname "$0")/../../scripts/lib/two-computers.sh"
start_two_computers
export QT_QPA_PLATFORM=offscreen

# A driver that hangs is ended, so the failure shows which step it was.
drv() { DBUS_SESSION_BUS_ADDRESS=${bus[left]} timeout 150 "$bin/macsorvel_ops_driver" --timeout 90 "$@"; }
peer=$work/right-files
mine=$work/left-files
mkdir -p "$peer/tree-b/inner" "$mine/tree-a/sub" "$mine/downloads"
head -c 3000000 /dev/urandom >"$peer/tree-b/inner/data.bin"
echo "from the right" >"$peer/tree-b/readme.txt"
head -c 30000000 /dev/urandom >"$mine/tree-a/sub/big.bin"
echo "first" >"$mine/tree-a/note.txt"
[ -n "$shots" ] && mkdir -p "$shots"

# The listing of a folder of the other computer, shown in the window.
drv ${shots:+--shot-browser "$shots/browser_listing.png"} "$peer" list >"$work/list.out" 2>"$work/list.err" ||
  fail "listing: $(cat "$work/list.err")"
grep -qx "item tree-b" "$work/list.out" || fail "tree-b is not listed: $(cat "$work/list.out")"

# Right to left: the tree dragged out of the list to a local folder.
drv "$peer" download tree-b "$mine/downloads" >"$work/down.out" 2>"$work/down.err" || fail "download: $(cat "$work/down.err")"
grep -qx "promised tree-b" "$work/down.out" || fail "no promise for tree-b"
diff -r "$peer/tree-b" "$mine/downloads/tree-b" || fail "the downloaded tree differs"

# Right to left again: the tree dragged out to another program, which asks for the file list
# at the drop; the items are downloaded then, into a private folder of the browser's, and
# copied from there. The folder goes when the browser quits.
mkdir -p "$mine/dropped"
drv "$peer" dragout tree-b "$mine/dropped" >"$work/dragout.out" 2>"$work/dragout.err" || fail "drag out: $(cat "$work/dragout.err")"
folder=$(sed -n 's/^folder //p' "$work/dragout.out")
[ -n "$folder" ] && [ "$(grep -c '^url ' "$work/dragout.out")" = 1 ] || fail "drag out answered: $(cat "$work/dragout.out")"
grep -qx "url file://$folder/tree-b" "$work/dragout.out" || fail "the file list names $(grep '^url ' "$work/dragout.out")"
diff -r "$peer/tree-b" "$mine/dropped/tree-b" || fail "the tree dragged out differs"
[ ! -e "$folder" ] || fail "the drag's folder $folder stayed after quit"

# Left to right: a tree dropped on the list.
drv ${shots:+--shot-progress "$shots/transfer_panel.png"} "$peer" upload "$mine/tree-a" >"$work/up.out" 2>"$work/up.err" ||
  fail "upload: $(cat "$work/up.err")"
diff -r "$mine/tree-a" "$peer/tree-a" || fail "the uploaded tree differs"

# The same tree again: the question is answered, Replace for all, then Don't Replace for all.
echo "second" >"$mine/tree-a/note.txt"
drv --answer replace --all "$peer" upload "$mine/tree-a" >"$work/replace.out" 2>"$work/replace.err" ||
  fail "upload with replace: $(cat "$work/replace.err")"
grep -q '^question: An item named ".*" already exists' "$work/replace.out" || fail "no overwrite question: $(cat "$work/replace.out")"
[ "$(cat "$peer/tree-a/note.txt")" = second ] || fail "Replace did not replace"
echo "third" >"$mine/tree-a/note.txt"
drv --answer keep --all "$peer" upload "$mine/tree-a" >"$work/keep.out" 2>"$work/keep.err" ||
  fail "upload with don't replace: $(cat "$work/keep.err")"
grep -q '^question:' "$work/keep.out" || fail "no overwrite question the second time"
[ "$(cat "$peer/tree-a/note.txt")" = second ] || fail "Don't Replace replaced"

# Rename, delete and a new folder on the other computer.
drv "$peer/tree-a" rename note.txt renamed.txt >"$work/rename.out" 2>"$work/rename.err" || fail "rename: $(cat "$work/rename.err")"
[ -f "$peer/tree-a/renamed.txt" ] && [ ! -e "$peer/tree-a/note.txt" ] || fail "not renamed on disk"
grep -qx "editing note.txt" "$work/rename.out" || fail "the name was not edited in the list: $(cat "$work/rename.out")"
grep -qx "item renamed.txt" "$work/rename.out" || fail "the new name is not listed"
drv "$peer/tree-a" delete renamed.txt >"$work/delete.out" 2>"$work/delete.err" || fail "delete: $(cat "$work/delete.err")"
[ ! -e "$peer/tree-a/renamed.txt" ] || fail "not deleted on disk"
# The question says where the item goes, and it is there: the other computer's Trash.
grep -qx "asked: The selected items will be moved to the Trash of the other computer." "$work/delete.out" ||
  fail "the delete question: $(grep -A1 '^asked:' "$work/delete.out")"
[ "$(cat "$work/home-right/.local/share/Trash/files/renamed.txt" 2>/dev/null)" = second ] ||
  fail "the deleted item is not in the other computer's Trash: $(ls -R "$work/home-right/.local/share/Trash" 2>&1)"
# Delete pressed on the drop shelf takes the item off the shelf, never the file on the peer.
drv "$peer/tree-a" shelfdelete sub >"$work/shelf.out" 2>"$work/shelf.err" || fail "delete on the shelf: $(cat "$work/shelf.err")"
grep -qx "shelf 0" "$work/shelf.out" || fail "the item stayed on the shelf: $(cat "$work/shelf.out")"
! grep -q '^asked:' "$work/shelf.out" || fail "Delete on the shelf asked to delete a file: $(grep '^asked:' "$work/shelf.out")"
[ -d "$peer/tree-a/sub" ] && cmp -s "$mine/tree-a/sub/big.bin" "$peer/tree-a/sub/big.bin" || fail "the peer's folder went with the shelf's item"
grep -qx "item sub" "$work/shelf.out" || fail "the peer's folder is no longer listed"
drv "$peer" mkdir >"$work/mkdir.out" 2>"$work/mkdir.err" || fail "new folder: $(cat "$work/mkdir.err")"
[ -d "$peer/untitled folder" ] || fail "no new folder on disk"
grep -qx "selected untitled folder" "$work/mkdir.out" || fail "the new folder is not selected"
grep -qx "editing untitled folder" "$work/mkdir.out" || fail "the new folder's name is not put up for editing"
! grep -q '^prompted' "$work/mkdir.out" "$work/rename.out" || fail "a name was asked for in a prompt, not edited in the list"

if [ -n "$shots" ]; then
  for f in browser_listing transfer_panel; do [ -s "$shots/$f.png" ] || fail "no screenshot $f.png"; done
fi
echo "ok: listing, copies both ways, a drag out, overwrite answers, rename, delete and new folder checked on disk"
