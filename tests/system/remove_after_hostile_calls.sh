#!/usr/bin/env bash
# Removals stay prompt and true after a burst of hostile bus calls (two computers on one
# machine, daemons without root's file capabilities, driven by busctl): 300 calls carrying
# 4,000-byte names, strings too long for any path, ".." paths and a selection's stop, then
# removals of files on the other computer. Each removal is answered within seconds, the file
# is gone from the other computer, and a removal of a name that is not there says so.
#
#   remove_after_hostile_calls.sh BIN_DIR
set -euo pipefail

bin=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/remove-after-hostile.XXXXXX")
daemon_prefix=(setpriv --inh-caps=-dac_override,-dac_read_search --bounding-set=-dac_override,-dac_read_search)
source "$(dirname "$0")/../../scripts/lib/two-computers.sh"
start_two_computers

right=$work/right-files
mkdir -p "$right/keep" "$work/left-files"
# busctl's call on the left daemon; each call ends within 100 s whatever happens.
call() {
  DBUS_SESSION_BUS_ADDRESS=${bus[left]} timeout 100 busctl --user --timeout=95 call \
    com.linkdesk.VuzAdorIduzuz /VuzAdorIduzuz com.linkdesk.ZEMFileManagerDO "$@"
}
long=$(head -c 4000 /dev/zero | tr '\0' a)
# As long as one argument may be (the system's limit is 128 kB): far past any path's length.
huge=$(head -c 120000 /dev/zero | tr '\0' b)
hostile() {
  case $(($1 % 12)) in
  0) call RemoveRemoteFileAtPath s "$right/$long" ;;
  1) call RemoveRemoteFileAtPath s "$right/../../etc/x$1" ;;
  2) call CreateRemoteDirectoryAtPath s "$right/$long/x" ;;
  3) call RemoveRemoteDirectoryAtPath s "/$huge" ;;
  4) call RenameRemotePathToName ss "$right/keep" "$long" ;;
  5) call RenameRemotePathToName ss "$right/keep" ".." ;;
  6) call FetchRemoteDirectoryContentsAtPathDelegate so "$right/$long" / ;;
  7) call RemoveRemotePaths 'a(ssutxxx)' 2 "$right/.." ".." 16 0 0 0 0 "$right/$long" "$long" 0 0 0 0 0 ;;
  8) call CreateRemoteDirectoryAtPath s "$right/../up$1" ;;
  9) call RemoveRemoteDirectoryAtPath s "$right/$huge" ;;
  10) call UploadFilesToRemotePath ass 1 "/nonexistent/$long" "$right/.." ;;
  11) call StopRemoveItems ;;
  esac
}

echo "firing 300 hostile calls, 30 at a time"
start=$SECONDS
for round in $(seq 0 9); do
  batch=()
  for i in $(seq $((round * 30)) $((round * 30 + 29))); do
    hostile "$i" >"$work/hostile-$i.out" 2>&1 &
    batch+=($!)
  done
  wait "${batch[@]}" || true
  echo "  $(((round + 1) * 30)) calls answered after $((SECONDS - start)) s"
done
call IsConnected >/dev/null || fail "the left daemon no longer answers after the hostile calls"
# Nothing outside the right computer's folder was made or removed.
[ ! -e "$work/up0" ] && [ ! -e "$work/up8" ] || fail "a '..' path created a folder outside the target"
[ -d "$right/keep" ] || fail "a hostile rename moved the folder"

# Milliseconds since the epoch.
now_ms() { date +%s%3N; }
for k in 1 2 3 4 5; do
  echo "file $k" >"$right/victim$k.txt"
  t0=$(now_ms)
  out=$(call RemoveRemoteFileAtPath s "$right/victim$k.txt") || fail "removal $k failed: $out"
  took=$(($(now_ms) - t0))
  echo "removal $k answered in $took ms: $out"
  [ "$took" -lt 10000 ] || fail "removal $k took $took ms"
  [ "$out" = '(sxa{sv}) "" 0 0' ] || fail "removal $k did not succeed: $out"
  [ ! -e "$right/victim$k.txt" ] || fail "victim$k.txt is still on the other computer"
done
mkdir -p "$right/folder/inside" && echo x >"$right/folder/inside/f"
out=$(call RemoveRemoteDirectoryAtPath s "$right/folder") || fail "folder removal failed: $out"
[ "$out" = '(sxa{sv}) "" 0 0' ] && [ ! -e "$right/folder" ] || fail "the folder was not removed: $out"

# A name that is not there: refused at once, in words, even after a selection's stop.
call StopRemoveItems
t0=$(now_ms)
out=$(call RemoveRemoteFileAtPath s "$right/never-there.txt") || fail "the removal of a missing file failed: $out"
took=$(($(now_ms) - t0))
echo "missing file answered in $took ms: $out"
[ "$took" -lt 10000 ] || fail "the removal of a missing file took $took ms"
expected="(sxa{sv}) \"RemoteOperationError\" 1 1 \"NSLocalizedDescription\" s \"$right/never-there.txt: no such file or folder on the other computer\""
[ "$out" = "$expected" ] || fail "the removal of a missing file did not say so: $out"

echo "ok: 300 hostile calls in $((SECONDS - start)) s, then every removal prompt and true"
