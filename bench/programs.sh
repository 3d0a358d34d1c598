#!/usr/bin/env bash
# Times the programs as a user runs them: the cable server and two WendlarkDemon on private
# buses (scripts/lib/two-computers.sh), a folder-heavy tree copied each way through
# linkdesk-ctl, and listings of a peer folder timed round trip through the bus by a client.
#
#   bench/programs.sh BIN_DIR [REPEATS] [FOLDERS] [FILES] [BYTES]
#     REPEATS  copies each way (default 3); FOLDERS x FILES files of BYTES each
#              (default 200 x 4 of 4096)
#
# The copies go through the file system that holds $TMPDIR (default /tmp), flushed to disk as
# the daemons always do. Prints files/s per copy and the listing percentiles, with the load.
set -euo pipefail

bin=$(cd "$1" && pwd)
repeats=${2:-3}
folders=${3:-200}
files=${4:-4}
bytes=${5:-4096}
work=$(mktemp -d "${TMPDIR:-/tmp}/programs-bench.XXXXXX")
source "$(dirname "$0")/../scripts/lib/two-computers.sh"
start_two_computers

tree="$work/left-files/tree"
for ((d = 0; d < folders; ++d)); do
  mkdir -p "$tree/folder-$d"
  for ((f = 0; f < files; ++f)); do head -c "$bytes" /dev/urandom >"$tree/folder-$d/file-$f.bin"; done
done
total=$((folders * files))
now() { date +%s.%N; }
rate() { awk -v n="$total" -v a="$1" -v b="$2" 'BEGIN { printf "%.0f files/s (%.3f s)", n / (b - a), b - a }'; }

echo "load before: $(cut -d' ' -f1-3 /proc/loadavg); $folders folders x $files files of $bytes bytes"
for ((r = 1; r <= repeats; ++r)); do
  into="$work/right-files/up-$r"
  mkdir -p "$into"
  a=$(now); ctl left upload "$tree" "$into" >/dev/null || fail "upload failed"; b=$(now)
  diff -rq "$tree" "$into/tree" >/dev/null || fail "the uploaded tree differs"
  echo "upload   (left -> right) $r: $(rate "$a" "$b")"

  back="$work/left-files/down-$r"
  mkdir -p "$back"
  a=$(now); ctl left download "$into/tree" "$back" >/dev/null || fail "download failed"; b=$(now)
  diff -rq "$tree" "$back/tree" >/dev/null || fail "the downloaded tree differs"
  echo "download (right -> left) $r: $(rate "$a" "$b")"
done

# Listings asked on the left's bus of folders on the right: one of the tree's small folders and
# the tree's top folder.
lister() { DBUS_SESSION_BUS_ADDRESS=${bus[left]} "$bin/bench_programs_listing" "$@"; }
echo "listing of a folder of $files: $(lister "$work/right-files/up-1/tree/folder-0" 300)"
echo "listing of a folder of $folders: $(lister "$work/right-files/up-1/tree" 100)"
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
