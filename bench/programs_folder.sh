#!/usr/bin/env bash
# Times one peer folder of many empty files downloaded through the programs, as a user runs
# them: the cable server and two WendlarkDemon on private buses (scripts/lib/two-computers.sh),
# the copy asked for through linkdesk-ctl. The time per file must not grow with the folder.
#
#   bench/programs_folder.sh BIN_DIR [SIZES...]     (default sizes 1000 4000 16000)
set -euo pipefail

bin=$(cd "$1" && pwd)
shift
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(1000 4000 16000)
work=$(mktemp -d "${TMPDIR:-/tmp}/programs-folder-bench.XXXXXX")
source "$(dirname "$0")/../scripts/lib/two-computers.sh"
start_two_computers

now() { date +%s.%N; }
echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
for n in "${sizes[@]}"; do
  folder="$work/right-files/folder-$n"
  mkdir -p "$folder"
  (cd "$folder" && seq -f "file-%g" 1 "$n" | xargs touch)
  into="$work/left-files/down-$n"
  mkdir -p "$into"
  a=$(now); ctl left download "$folder" "$into" >/dev/null || fail "download of $n files failed"; b=$(now)
  got=$(find "$into/folder-$n" -type f | wc -l)
  [ "$got" -eq "$n" ] || fail "$got of $n files arrived"
  awk -v n="$n" -v a="$a" -v b="$b" 'BEGIN { printf "%6d files: %.2f s, %.0f files/s\n", n, b - a, n / (b - a) }'
  rm -rf "$folder" "$into"
done
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
