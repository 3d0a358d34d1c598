#!/usr/bin/env bash
# Two computers on one machine; the browser window on the left one lists a folder of the right
# one through the left daemon's object service, opens a sub-folder and goes back.
#
#   browser_listing.sh BIN_DIR
set -euo pipefail

bin=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/browser-system.XXXXXX")
source "$(dirname "$0")/../../scripts/lib/two-computers.sh"
start_two_computers

docs="$work/right-files/docs"
mkdir -p "$docs/Reports/2026" "$docs/Photos"
head -c 1536 /dev/urandom >"$docs/notes.txt"
: >"$docs/Reports/summary.txt"

out="$work/probe.out"
png=${BROWSER_PNG:-$work/browser.png}
mkdir -p "$(dirname "$png")"
DBUS_SESSION_BUS_ADDRESS=${bus[left]} XDG_CONFIG_HOME=$work/config-left-app \
  "$bin/browser_probe" "$docs" Reports "$png" >"$out" 2>"$work/probe.log" \
  || { cat "$out" >&2; fail "the browser did not list the peer's folder"; }
grep -qx "listed $docs" "$out" || fail "no listing of $docs"
for want in "item notes.txt file 1536" "item Reports folder" "item Photos folder"; do
  sed -n "/^listed/,/^opened/p" "$out" | grep -qx "$want" || fail "missing: $want"
done
sed -n "/^opened/,/^back/p" "$out" | grep -qx "item summary.txt file 0" || fail "the sub-folder was not listed"
sed -n "/^back/,\$p" "$out" | grep -qx "item notes.txt file 1536" || fail "going back did not list the folder again"
echo "ok: the browser listed the peer's folder, a sub-folder and the way back"
