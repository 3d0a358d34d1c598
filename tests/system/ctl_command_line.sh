#!/usr/bin/env bash
# linkdesk-ctl as a person types it: its command line refused with the usage and status 2,
# help and version without any bus, the friendly text when no daemon runs; then on two
# computers: relative local paths are the caller's, relative peer paths start at the peer's
# home folder, a missing source is named after the others are copied, `ls FILE` names the
# file, errors name the path that failed and never show a bare error number, `mkdir` of an
# existing folder fails, a pipe gets one line per finished file, Ctrl-C stops the copy in the
# daemon (the target keeps the earlier file) and ends with 130, and a peer that went away is
# reported at once. Every message starts with the program's name.
#
#   ctl_command_line.sh BIN_DIR
set -euo pipefail

bin=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/ctl-command-line.XXXXXX")
source "$(dirname "$0")/../../scripts/lib/two-computers.sh"

# ---- The command line, with no bus at all: ARGS | exit status | text expected (stdout+stderr)
while IFS='|' read -r args want text; do
  status=0
  # shellcheck disable=SC2086
  env -u DBUS_SESSION_BUS_ADDRESS "$bin/linkdesk-ctl" $args >"$work/out" 2>&1 || status=$?
  [ "$status" -eq "$want" ] || fail "'linkdesk-ctl $args' ended with $status, not $want: $(cat "$work/out")"
  grep -qF -- "$text" "$work/out" || fail "'linkdesk-ctl $args' did not say '$text': $(cat "$work/out")"
done <<'TABLE'
--help|0|upload   LOCAL... PEER_FOLDER
help|0|exit status: 0 done
--version|0|linkdesk-ctl 1.
status extra|2|status takes no arguments
ls a b|2|ls takes [PEER_PATH]
mv a|2|mv takes PEER_PATH NEW_NAME
--timeout abc status|2|--timeout takes a number of seconds
--timeout|2|--timeout needs a value
--frobnicate status|2|unknown option --frobnicate
frobnicate|2|unknown command frobnicate
|2|no command given
upload onlyone|2|upload takes LOCAL... PEER_FOLDER
status|1|no session bus
TABLE
# --help goes to stdout.
env -u DBUS_SESSION_BUS_ADDRESS "$bin/linkdesk-ctl" --help 2>/dev/null | grep -q "^commands:" || fail "--help not on stdout"

# ---- A bus without a daemon.
dbus-daemon --session --nofork --nopidfile --print-address=1 >"$work/bus-empty" 2>/dev/null & pids+=($!)
within 20 test -s "$work/bus-empty" || fail "no bus"
status=0
DBUS_SESSION_BUS_ADDRESS=$(head -n1 "$work/bus-empty") "$bin/linkdesk-ctl" status >"$work/out" 2>&1 || status=$?
[ $status -eq 1 ] || fail "status $status with no daemon"
grep -qx "linkdesk-ctl: no daemon is running on this session (start the application or WendlarkDemon)" "$work/out" ||
  fail "no daemon: $(cat "$work/out")"

# ---- Two computers.
start_two_computers
mkdir -p "$work/here/docs" "$work/right-files/in" "$work/right-files/share" "$work/left-back"
echo "relative" >"$work/here/docs/note.txt"
echo "shared" >"$work/right-files/share/s.txt"
# Relative local paths, from the caller's own working folder (not the daemon's).
(cd "$work/here" && ctl left upload docs "$work/right-files/in") >/dev/null || fail "relative upload failed"
cmp -s "$work/here/docs/note.txt" "$work/right-files/in/docs/note.txt" || fail "the relative upload did not arrive"
(cd "$work" && ctl left download "$work/right-files/share" left-back) >/dev/null || fail "relative download failed"
cmp -s "$work/right-files/share/s.txt" "$work/left-back/share/s.txt" || fail "the relative download did not land in the caller's folder"

# A source that does not exist is an error, and nothing is reported finished.
status=0
ctl left upload "$work/nonexistent/x" "$work/right-files/in" >"$work/out" 2>&1 || status=$?
[ $status -eq 1 ] || fail "a missing source ended with $status"
grep -q "^linkdesk-ctl: .*nonexistent/x: No such file or directory" "$work/out" || fail "missing source: $(cat "$work/out")"
! grep -q "finished" "$work/out" || fail "a missing source was reported finished"

# Relative peer paths start at the peer's home folder; ls of a file names it.
home="$work/home-right"
mkdir -p "$home/Documents"
echo "in documents" >"$home/Documents/f.txt"
ctl left ls Documents >"$work/out" 2>&1 || fail "ls of a relative peer folder: $(cat "$work/out")"
grep -q "^f.txt	13$" "$work/out" || fail "ls Documents: $(cat "$work/out")"
ctl left ls Documents/f.txt >"$work/out" 2>&1 || fail "ls of a file: $(cat "$work/out")"
[ "$(cat "$work/out")" = "f.txt	13" ] || fail "ls FILE: $(cat "$work/out")"
status=0
ctl left ls Documents/none >"$work/out" 2>&1 || status=$?
[ $status -eq 1 ] && grep -q "^linkdesk-ctl: $home/Documents/none: no such file or folder" "$work/out" || fail "ls of nothing: $(cat "$work/out")"

# Several sources with one missing: the others arrive, then status 1 naming the missing one.
mkdir -p "$work/multi"
status=0
ctl left download Documents/f.txt Documents/missing.txt "$work/multi" >"$work/out" 2>"$work/err" || status=$?
[ $status -eq 1 ] || fail "a download with a missing source ended with $status"
cmp -s "$home/Documents/f.txt" "$work/multi/f.txt" || fail "the present source was not downloaded"
grep -q "^linkdesk-ctl: .*$home/Documents/missing.txt: no such file or folder" "$work/err" || fail "missing: $(cat "$work/err")"
status=0
ctl left upload "$work/here/docs/note.txt" "$work/nothing-here" Documents >"$work/out" 2>"$work/err" || status=$?
[ $status -eq 1 ] || fail "an upload with a missing source ended with $status"
cmp -s "$work/here/docs/note.txt" "$home/Documents/note.txt" || fail "the present source was not uploaded"
grep -q "^linkdesk-ctl: .*$work/nothing-here: No such file or directory" "$work/err" || fail "missing: $(cat "$work/err")"

# Errors name the peer path that failed, in words, never as a bare number.
status=0
ctl left upload "$work/here/docs/note.txt" Documents/f.txt/sub >"$work/out" 2>"$work/err" || status=$?
[ $status -eq 1 ] && grep -q "^linkdesk-ctl: .*$home/Documents/f.txt/sub: Create folder failed" "$work/err" ||
  fail "a folder that cannot be made: $(cat "$work/err")"
status=0
ctl left mv Documents/f.txt sub/x >"$work/out" 2>"$work/err" || status=$?
[ $status -eq 1 ] && grep -q "^linkdesk-ctl: mv $home/Documents/f.txt" "$work/err" || fail "mv: $(cat "$work/err")"
! grep -qi "error [0-9]" "$work/err" || fail "mv shows a bare error number: $(cat "$work/err")"
status=0
ctl left mkdir Documents >"$work/out" 2>"$work/err" || status=$?
[ $status -eq 1 ] && grep -q "^linkdesk-ctl: mkdir $home/Documents: it already exists" "$work/err" ||
  fail "mkdir of an existing folder: $status $(cat "$work/err")"

# On a pipe: one line per finished file and the end, no percentages.
mkdir -p "$work/three"
for i in 1 2 3; do echo "$i" >"$work/three/$i.txt"; done
ctl left upload "$work/three" Documents >"$work/out" 2>&1 || fail "upload of three files: $(cat "$work/out")"
[ "$(wc -l <"$work/out")" -eq 4 ] && ! grep -q "%" "$work/out" || fail "a pipe got: $(cat "$work/out")"
# On a terminal (script gives the client one): the progress bar.
DBUS_SESSION_BUS_ADDRESS=${bus[left]} script -qec "$bin/linkdesk-ctl --timeout 20 upload $work/three Documents/again" \
  "$work/tty.out" >/dev/null 2>&1 </dev/null || fail "upload on a terminal: $(cat "$work/tty.out")"
grep -q "upload \[#*  *\] *[0-9]*% \|upload \[#*\] 100% " "$work/tty.out" || fail "a terminal got no progress bar: $(cat "$work/tty.out")"

# Ctrl-C: the daemon stops the copy, the target keeps the earlier file, status 130.
mkdir -p "$work/big-src" "$work/right-files/big"
echo "earlier" >"$work/right-files/big/big.bin"
head -c 800000000 /dev/zero >"$work/big-src/big.bin"
before=$(chunk_count right)
ctl left upload "$work/big-src/big.bin" "$work/right-files/big" >"$work/big.out" 2>"$work/big.err" & copy=$!
within 60 chunks_received right $((before + 1)) || fail "the big copy never started"
# The background job is a subshell running the ctl function: the signal goes to the client.
pkill -INT -P $copy -x linkdesk-ctl || fail "no client to interrupt"
status=0
wait $copy || status=$?
[ $status -eq 130 ] || fail "Ctrl-C ended the client with $status: $(cat "$work/big.err")"
sleep 1
[ "$(cat "$work/right-files/big/big.bin")" = "earlier" ] || fail "the target lost its earlier file after Ctrl-C"
# The daemon is not still copying: another small copy runs at once.
echo "after" >"$work/big-src/after.txt"
ctl left upload "$work/big-src/after.txt" "$work/right-files/big" >/dev/null || fail "no copy after Ctrl-C"
[ "$(cat "$work/right-files/big/big.bin")" = "earlier" ] || fail "the stopped copy finished later"
rm -f "$work/big-src/big.bin"

# rm says what it did.
ctl left rm "$work/right-files/in/docs/note.txt" >"$work/out" 2>&1 || fail "rm failed"
grep -q "moved the file $work/right-files/in/docs/note.txt to the other computer's Trash" "$work/out" ||
  fail "rm said: $(cat "$work/out")"

# The peer gone: the left daemon knows, and ls fails at once instead of waiting its timeout.
kill "${pids[-1]}"  # the right daemon, started last
within 20 sh -c "DBUS_SESSION_BUS_ADDRESS=${bus[left]} $bin/linkdesk-ctl status | grep -q 'connected: no'" ||
  fail "the left daemon never saw the peer go"
started=$SECONDS
status=0
ctl left ls "$work/right-files" >"$work/out" 2>&1 || status=$?
[ $status -eq 1 ] || fail "ls with the peer gone ended with $status"
grep -q "^linkdesk-ctl: the other computer is not connected" "$work/out" || fail "peer gone: $(cat "$work/out")"
[ $((SECONDS - started)) -le 10 ] || fail "ls took $((SECONDS - started)) s to say the peer is gone"
echo "ok: usage errors give 2, help and version need no bus, relative paths and a missing source, Ctrl-C stops the copy (130), a gone peer is said at once"
