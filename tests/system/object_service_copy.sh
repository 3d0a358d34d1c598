#!/usr/bin/env bash
# Two computers on one machine: the emulated cable's server, a WendlarkDemon on each end,
# each on a private session bus of its own, and linkdesk-ctl driving each daemon as the
# application would. A tree is copied both ways and compared byte for byte; then the cable
# server is killed in the middle of a copy: the client must report the error in time and no
# partial file may stand under its final name.
#
#   object_service_copy.sh BIN_DIR
set -euo pipefail

bin=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/objsvc-system.XXXXXX")
source "$(dirname "$0")/../../scripts/lib/two-computers.sh"
start_two_computers

# The misc-info exchange ran after the logins: each side knows the other's name and drives.
misc_names() { ctl left misc | grep -q "remoteComputerName: right" && ctl right misc | grep -q "remoteComputerName: left"; }
within 20 misc_names || fail "no misc information from the peer"
ctl left misc | grep -q "drivesInfos: \[{" || fail "no drives in the peer's misc information"

# A tree with folders, an empty file, a name outside ASCII and a file of several chunks.
src="$work/left-files/tree"
mkdir -p "$src/a/b/c" "$src/empty-folder" "$work/right-files/inbox" "$work/right-files/from-left" "$work/right-files/big-copy"
head -c 20000000 /dev/urandom >"$src/a/multi-chunk.bin"
head -c 1234 /dev/urandom >"$src/a/b/c/small.bin"
: >"$src/a/empty.txt"
echo $'caf\u00e9' >"$src/"$'r\u00e9sum\u00e9.txt'

ctl left upload "$src" "$work/right-files/inbox" >"$work/upload.out" || fail "upload failed"
diff -r "$src" "$work/right-files/inbox/tree" || fail "the uploaded tree differs"
ctl right download "$src" "$work/right-files/from-left" >"$work/download.out" || fail "download failed"
diff -r "$src" "$work/right-files/from-left/tree" || fail "the downloaded tree differs"
grep -q "done" "$work/upload.out" || fail "no progress lines"

# Killed mid-copy.
head -c 200000000 /dev/zero >"$work/left-files/big.bin"
before=$(chunk_count right)
ctl left upload "$work/left-files/big.bin" "$work/right-files/big-copy" >"$work/big.out" 2>"$work/big.err" & copy=$!
within 60 chunks_received right $((before + 1)) || fail "the big copy never started"
{ kill -9 "$cable"; wait "$cable"; } 2>/dev/null || true
started=$SECONDS
if wait "$copy"; then fail "the copy reported success with the cable gone"; fi
took=$((SECONDS - started))
[ $took -le 60 ] || fail "the error took $took s"
[ -s "$work/big.err" ] || fail "no error text"
if [ -e "$work/right-files/big-copy/big.bin" ]; then
  cmp -s "$work/left-files/big.bin" "$work/right-files/big-copy/big.bin" || fail "a partial file stands under the final name"
fi
echo "ok: copies compared, cable loss reported in ${took}s: $(cat "$work/big.err")"
