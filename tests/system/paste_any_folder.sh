#!/usr/bin/env bash
# A paste lands wherever a person can write, not only in the folders a watch covers: the right
# computer's home holds over 12,000 folders, made before its daemon starts, and the daemon runs
# without root's file capabilities, as a desktop user's would. The left computer's files,
# offered on the right clipboard, are pasted into the last folder made in that home (the
# placeholder copied as a file manager does) and, by PCManFM's own paste, into a folder outside
# the home; each paste downloads the files there byte for byte and the placeholder goes.
# PASTE_PNG names a picture of PCManFM's window after its paste.
#
#   paste_any_folder.sh BIN_DIR
set -euo pipefail

bin=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/paste-any-folder.XXXXXX")
source "$(dirname "$0")/../../scripts/lib/two-computers.sh"
source "$(dirname "$0")/../../scripts/lib/paste.sh"

# The home's folders, the last one made after all the others.
last=$work/home-right/projects/p119/d99/latest
sides_ready() {
  mkdir -p "$work/home-right"/projects/p{000..119}/d{00..99}
  mkdir "$last"
  [ "$(find "$work/home-right" -type d | wc -l)" -gt 12000 ] || fail "the home has too few folders"
}
daemon_prefix=(setpriv --inh-caps=-dac_override,-dac_read_search --bounding-set=-dac_override,-dac_read_search)
start_two_computers

mkdir -p "$work/left/Album/raw" "$work/elsewhere/Stick/photos"
head -c 3000000 /dev/urandom >"$work/left/Album/raw/IMG_0001.raw"
echo "caption" >"$work/left/Album/caption.txt"
head -c 70000 /dev/urandom >"$work/left/cover.jpg"
offer_for_paste right "$work/left/Album" "$work/left/cover.jpg"

# Arrived whole: both items byte for byte, and no placeholder left behind.
delivered() {
  local into=$1
  within 60 test -f "$into/Album/raw/IMG_0001.raw" -a -f "$into/cover.jpg" ||
    fail "the pasted files were not downloaded into $into"
  within 30 cmp -s "$work/left/Album/raw/IMG_0001.raw" "$into/Album/raw/IMG_0001.raw" ||
    fail "the downloaded file in $into differs"
  diff -r "$work/left/Album" "$into/Album" || fail "the downloaded folder in $into differs"
  cmp "$work/left/cover.jpg" "$into/cover.jpg" || fail "the downloaded file in $into differs"
  within 30 test ! -e "$into/.SRVClipboardFileOfPaste" || fail "the placeholder stayed in $into"
}

cp "$placeholder" "$last/"
delivered "$last"
echo "ok: pasted into the last of $(find "$work/home-right" -type d | wc -l) folders of the home"
# Outside the home, a file manager pastes: PCManFM showing the folder, Ctrl+V in its window.
outside=$work/elsewhere/Stick/photos
command -v pcmanfm >/dev/null || fail "no pcmanfm (scripts/setup installs it)"
xdo() { DISPLAY=${display[right]} xdotool "$@"; }
mkdir -p "$work/fm-config"
DISPLAY=${display[right]} DBUS_SESSION_BUS_ADDRESS=${bus[right]} HOME=$work/home-right \
  XDG_CONFIG_HOME=$work/fm-config XDG_RUNTIME_DIR=$work/run-right NO_AT_BRIDGE=1 \
  pcmanfm --no-desktop "$outside" >"$work/pcmanfm.log" 2>&1 & pids+=($!)
within 30 xdo search --onlyvisible --class pcmanfm || fail "PCManFM shows no window: $(cat "$work/pcmanfm.log")"
fm=$(xdo search --onlyvisible --class pcmanfm | head -n1)
sleep 1
xdo windowfocus --sync "$fm" key ctrl+v
delivered "$outside"
if [ -n "${PASTE_PNG:-}" ]; then
  mkdir -p "$(dirname "$PASTE_PNG")"
  sleep 1
  DISPLAY=${display[right]} "$bin/screen_grab" "$PASTE_PNG" || fail "no picture of the right display"
fi
echo "ok: pasted by PCManFM into a folder outside the home"
grep -E "folder watch" "$work/daemon-right.log" | sed 's/^/  /'
