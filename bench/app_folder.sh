#!/usr/bin/env bash
# Times one peer folder of many small files downloaded through the application's browser and
# through linkdesk-ctl, on the same two computers (scripts/lib/two-computers.sh: the cable
# server and two WendlarkDemon on private buses). The browser's side is its real file
# operations, transfer panels and callbacks (macsorvel_ops_driver "download", the path a
# drop into a file manager takes), offscreen, as the left computer's delegate. The goal:
# the browser within 1.5x of linkdesk-ctl.
#
#   bench/app_folder.sh BIN_DIR [FILES [REPEATS]]     (default 2000 files, 3 repeats)
set -euo pipefail

bin=$(cd "$1" && pwd)
n=${2:-2000}
repeats=${3:-3}
work=$(mktemp -d "${TMPDIR:-/tmp}/app-folder-bench.XXXXXX")
source "$(dirname "$0")/../scripts/lib/two-computers.sh"
start_two_computers

now() { date +%s.%N; }
folder=$work/right-files/folder-$n
mkdir -p "$folder"
(cd "$folder" && seq -f "file-%g" 1 "$n" | xargs -n 500 sh -c 'for f; do echo "$f" >"$f"; done' sh)

# One timed download into a fresh folder by "$@" (INTO is replaced by the folder); checks
# that every file arrived.
timed() {
  local label=$1; shift
  local into=$work/left-files/into-$RANDOM$RANDOM
  mkdir -p "$into"
  local a b
  a=$(now)
  "${@//INTO/$into}" >"$work/last-run.out" 2>&1 || { cat "$work/last-run.out"; fail "$label failed"; }
  b=$(now)
  local got
  got=$(find "$into/folder-$n" -type f | wc -l)
  [ "$got" -eq "$n" ] || fail "$label: $got of $n files arrived"
  rm -rf "$into"
  awk -v l="$label" -v n="$n" -v a="$a" -v b="$b" 'BEGIN { printf "%-8s %6d files: %6.2f s, %5.0f files/s\n", l, n, b - a, n / (b - a) }'
}
browser() {
  DBUS_SESSION_BUS_ADDRESS=${bus[left]} QT_QPA_PLATFORM=offscreen "$bin/macsorvel_ops_driver" --timeout 600 \
    "$work/right-files" download "folder-$n" "$1"
}
ctl_download() { ctl left download "$folder" "$1"; }
# The browser's fixed part: its start and the listing of the folder, without a copy.
browser_start() {
  local a b
  a=$(now)
  DBUS_SESSION_BUS_ADDRESS=${bus[left]} QT_QPA_PLATFORM=offscreen "$bin/macsorvel_ops_driver" --timeout 60 \
    "$work/right-files" list >/dev/null 2>&1 || fail "the browser could not list the folder"
  b=$(now)
  awk -v a="$a" -v b="$b" 'BEGIN { printf "browser start and listing alone: %.2f s\n", b - a }'
}

echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
browser_start
for _ in $(seq "$repeats"); do
  timed ctl ctl_download INTO
  timed browser browser INTO
done
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
