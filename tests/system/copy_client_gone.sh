#!/usr/bin/env bash
# A copy whose client is killed stops at once, both ways, while the daemon floods that client
# with progress reports: linkdesk-ctl copies a few thousand small files and is killed with
# SIGKILL once some have arrived; the daemon says within seconds that the client left and its
# copies stop, and the count of files at the receiving end stops growing far below the total.
#
#   copy_client_gone.sh BIN_DIR
set -euo pipefail

bin=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/copy-client-gone.XXXXXX")
daemon_prefix=(setpriv --inh-caps=-dac_override,-dac_read_search --bounding-set=-dac_override,-dac_read_search)
source "$(dirname "$0")/../../scripts/lib/two-computers.sh"
start_two_computers

total=4000
# FOLDER: $total files of 64 bytes.
small_files() { python3 -c 'import os, sys
for i in range(1, int(sys.argv[2]) + 1):
    open(os.path.join(sys.argv[1], "f%05d" % i), "wb").write(os.urandom(64))' "$1" "$total"; }
count() { find "$1" -type f 2>/dev/null | wc -l; }
at_least() { [ "$(count "$1")" -ge "$2" ]; }
said_gone() { [ "$(grep -c "left the bus: its copies stop" "$work/daemon-left.log")" -ge "$1" ]; }

# KIND SOURCE DESTINATION ARRIVING: starts the copy, kills its client once some files are in
# and checks that the copy stops.
kill_during() {
  local kind=$1 from=$2 to=$3 arriving=$4 said copy before after
  said=$(grep -c "left the bus: its copies stop" "$work/daemon-left.log" || true)
  DBUS_SESSION_BUS_ADDRESS=${bus[left]} "$bin/linkdesk-ctl" "$kind" "$from" "$to" >/dev/null 2>&1 & copy=$!
  within_poll=0.02 within 60 at_least "$arriving" 50 || fail "the $kind did not get under way"
  kill -KILL "$copy"
  wait "$copy" 2>/dev/null || true
  # A bound on the daemon, not a wait on this machine: not scaled.
  wait_scale=1 within_poll=0.02 within 3 said_gone $((said + 1)) || fail "the daemon did not hear within 3 s that the $kind's client left"
  # Whatever was already on its way may still land; after that nothing more comes.
  sleep 1
  before=$(count "$arriving")
  sleep 2
  after=$(count "$arriving")
  [ "$after" = "$before" ] || fail "the $kind went on after its client left: $before then $after files"
  [ "$after" -lt $((total / 2)) ] || fail "the $kind was not stopped early: $after of $total files arrived"
  echo "$after"
}

mkdir -p "$work/left-files/up" "$work/right-files/in" "$work/right-files/down" "$work/left-files/in"
small_files "$work/left-files/up"
small_files "$work/right-files/down"
up=$(kill_during upload "$work/left-files/up" "$work/right-files/in" "$work/right-files/in/up")
down=$(kill_during download "$work/right-files/down" "$work/left-files/in" "$work/left-files/in/down")

# The daemons still copy for the next client.
echo again >"$work/left-files/again.txt"
ctl left upload "$work/left-files/again.txt" "$work/right-files" >/dev/null || fail "no upload after the killed clients"
cmp -s "$work/left-files/again.txt" "$work/right-files/again.txt" || fail "the next upload did not arrive"

echo "ok: killed clients stopped their upload at $up and their download at $down of $total files"
