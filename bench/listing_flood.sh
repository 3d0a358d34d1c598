#!/usr/bin/env bash
# Floods the left daemon with listings of a folder of the right and reports what it took,
# refused and kept in memory (bench_listing_flood; bench/README.md).
#
#   bench/listing_flood.sh BIN_DIR [COUNT] [IDLE_SECONDS]
set -euo pipefail

bin=$(cd "$1" && pwd)
count=${2:-5000}
idle=${3:-30}
work=$(mktemp -d "${TMPDIR:-/tmp}/listing-flood.XXXXXX")
source "$(dirname "$0")/../scripts/lib/two-computers.sh"
start_two_computers

mkdir -p "$work/right-files/folder"
for ((f = 0; f < 200; ++f)); do echo "$f" >"$work/right-files/folder/file-$f.txt"; done
echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
DBUS_SESSION_BUS_ADDRESS=${bus[left]} "$bin/bench_listing_flood" "$work/right-files/folder" "$count" "$idle"
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
