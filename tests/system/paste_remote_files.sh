#!/usr/bin/env bash
# The peer's files pasted in a folder: two computers on Xvfb displays and private buses. The
# right computer's copied items of the left one (the application's BuildClipboardFileData,
# called with busctl) go onto the right display's clipboard as the paste placeholder, offered
# the way file managers copy files; xclip reads the offer; copying the placeholder into a
# folder of the right home, as a file manager's paste does, downloads the left files there and
# removes the placeholder. Once another program has copied something, a paste of the
# placeholder downloads nothing.
#
#   paste_remote_files.sh BIN_DIR
set -euo pipefail

bin=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/paste-remote-files.XXXXXX")
source "$(dirname "$0")/../../scripts/lib/two-computers.sh"
source "$(dirname "$0")/../../scripts/lib/paste.sh"

start_two_computers
mkdir -p "$work/left/Report/img" "$work/home-right/Pasted" "$work/home-right/Later"
echo "quarterly" >"$work/left/Report/summary.txt"
head -c 300000 /dev/urandom >"$work/left/Report/img/chart.raw"
echo "notes" >"$work/left/notes.txt"

clip() { DISPLAY=${display[right]} xclip -selection clipboard "$@"; }
logged() { grep -qF -- "$2" "$work/daemon-$1.log"; }

offer_for_paste right "$work/left/Report" "$work/left/notes.txt"
targets=$(clip -o -t TARGETS) || fail "xclip cannot read the clipboard's targets"
grep -qx "text/uri-list" <<<"$targets" || fail "no text/uri-list among: $targets"
grep -qx "x-special/gnome-copied-files" <<<"$targets" || fail "no x-special/gnome-copied-files among: $targets"
[ "$(clip -o -t x-special/gnome-copied-files | head -n1)" = copy ] || fail "the copied files are not offered as a copy"
[ -s "$placeholder" ] || fail "the placeholder $placeholder is missing or empty"

# A file manager's paste: the offered file copied into the folder shown.
cp "$placeholder" "$work/home-right/Pasted/" || fail "the offered placeholder $placeholder is gone before the paste"
within 60 test -f "$work/home-right/Pasted/Report/img/chart.raw" -a -f "$work/home-right/Pasted/notes.txt" ||
  fail "the pasted files were not downloaded into the folder"
within 30 bash -c "! ls -A '$work/home-right/Pasted' | grep -q SRVClipboardFileOfPaste" || fail "the placeholder stayed in the folder"
within 30 cmp -s "$work/left/Report/img/chart.raw" "$work/home-right/Pasted/Report/img/chart.raw" ||
  fail "the downloaded file differs"
diff -r "$work/left/Report" "$work/home-right/Pasted/Report" || fail "the downloaded folder differs"
cmp "$work/left/notes.txt" "$work/home-right/Pasted/notes.txt" || fail "the downloaded file differs"

# Another program copies text: the offer is gone and a late paste downloads nothing.
echo "some text" | clip -i -quiet >/dev/null 2>&1 & pids+=($!)
within 30 logged right "Clipboard taken by another program" || fail "the lost clipboard went unnoticed"
cp "$placeholder" "$work/home-right/Later/" || fail "the placeholder $placeholder went with the offer"
sleep 3
[ -e "$work/home-right/Later/.SRVClipboardFileOfPaste" ] || fail "the placeholder was taken although nothing is offered"
[ -z "$(ls "$work/home-right/Later" | grep -v '^\.')" ] || fail "a paste without an offer downloaded something"
echo "ok: the peer's files offered on the clipboard, pasted into a folder and downloaded there"
