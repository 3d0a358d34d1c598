#!/usr/bin/env bash
# The receiving daemon is killed (kill -9) in the middle of an upload into it: nothing of the
# file may be left in the target folder, not even under a hidden name, after the crash, after a
# restart and after the next copy into that folder.
#
#   receiver_crash.sh BIN_DIR
set -euo pipefail

bin=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/receiver-crash.XXXXXX")
source "$(dirname "$0")/../../scripts/lib/two-computers.sh"
start_two_computers
right_daemon=${pids[-1]}  # start_two_computers starts the right daemon last

into="$work/right-files/inbox"
mkdir -p "$work/left-files" "$into"
echo "kept" >"$into/earlier.txt"
# Large enough to be in the middle of its chunks when the receiver dies.
head -c 300000000 /dev/urandom >"$work/left-files/big.bin"
listing() { ls -A "$into" | sort | tr '\n' ' '; }

ctl left upload "$work/left-files/big.bin" "$into" >"$work/big.out" 2>"$work/big.err" & copy=$!
# Killed once the receiver holds the file it writes open (its data are arriving) and some
# chunks have gone. A fast cable moves the whole file within a few tenths of a second, so the
# receiver is stopped the moment it is seen writing and only then are its chunks counted: it
# cannot finish between the look and the kill.
writing() { find "/proc/$right_daemon/fd" -lname "$into/*" 2>/dev/null | grep -q .; }
caught=
for _ in $(seq 3000); do
  if writing; then
    kill -STOP "$right_daemon"
    if writing && chunks_received right 3; then caught=1; break; fi
    kill -CONT "$right_daemon"
  fi
  sleep 0.02
done
[ -n "$caught" ] || fail "the receiver was never seen writing with chunks in"
kill -9 "$right_daemon"
if wait "$copy"; then fail "the copy reported success with the receiver gone"; fi

[ "$(listing)" = "earlier.txt " ] || fail "left behind after the crash: $(listing)"

# A new receiver, a new copy into the same folder: it completes and leaves only the files.
start_daemon right 1
within 20 ctl right status || fail "the restarted daemon does not answer"
ctl right login >/dev/null || fail "right could not log in again"
ctl left login >/dev/null || fail "left could not log in again"
head -c 3000000 /dev/urandom >"$work/left-files/next.bin"
ctl left upload "$work/left-files/next.bin" "$into" >/dev/null || fail "the next copy failed"
cmp -s "$work/left-files/next.bin" "$into/next.bin" || fail "the next copy differs"
[ "$(listing)" = "earlier.txt next.bin " ] || fail "after the next copy: $(listing)"
echo "ok: nothing left behind by the crash: $(listing)"
