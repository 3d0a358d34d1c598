#!/usr/bin/env bash
# linkdesk-ctl as a person types it: its command line refused with the usage and status 2,
# help and version without any bus, the friendly text when no daemon runs, a login typed as
# its daemon starts waits for it; then on two computers: relative local paths are the caller's, relative peer paths start at the peer's
# home folder, a missing source is named after the others are copied, `ls FILE` names the
# file, errors name the path that failed and never show a bare error number, `mkdir` of an
# existing folder fails, a pipe gets one line per finished file (empty ones too), Ctrl-C
# stops the copy in the daemon (the target keeps the earlier file) and ends with 130, and a
# peer that went away is reported at once. Names that are not UTF-8, "..", a file onto a peer
# folder of its name, mv to a path, mkdir without its parent and rm that the peer refuses
# each fail in words, naming the path; the progress line leaves nothing of a longer name; a
# second copy runs beside the first and each is told of its own files; an uploaded file is said done only when
# the peer has not refused it.
# Every message starts with the program's name.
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

# ---- Two computers, whose daemons meet mode bits as a desktop user's would.
daemon_prefix=(setpriv --inh-caps=-dac_override,-dac_read_search --bounding-set=-dac_override,-dac_read_search)
start_side left
start_side right
start_cable
start_daemon left 0
within 20 ctl left status >/dev/null || fail "the left daemon does not answer"
# A login typed the moment a daemon is started waits for it (within its timeout) instead of
# saying that none runs: the login is asked for first, its daemon started after.
ctl right login >"$work/early-login" 2>&1 & early=$!
sleep 0.5
start_daemon right 1
wait $early || fail "a login as its daemon starts failed: $(cat "$work/early-login")"
grep -qx "logged in" "$work/early-login" || fail "a login as its daemon starts: $(cat "$work/early-login")"
ctl left login >/dev/null || fail "left could not log in"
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

# A source in a folder that is missing too is only one missing source: the others arrive.
rm -rf "$work/multi" && mkdir -p "$work/multi"
status=0
ctl left download Documents/f.txt no-folder/x.txt "$work/multi" >"$work/out" 2>"$work/err" || status=$?
[ $status -eq 1 ] && cmp -s "$home/Documents/f.txt" "$work/multi/f.txt" ||
  fail "a source in a missing folder stopped the download ($status): $(cat "$work/err")"
grep -q "^linkdesk-ctl: .*$home/no-folder/x.txt: " "$work/err" || fail "missing folder: $(cat "$work/err")"

# "." and ".." in a peer path are resolved as a shell resolves them; ls lists in name order.
ctl left ls .. >"$work/out" 2>&1 || fail "ls ..: $(cat "$work/out")"
grep -q "^home-right/" "$work/out" || fail "ls .. did not list the home's folder: $(cat "$work/out")"
ctl left ls ./Documents/../Documents/f.txt >"$work/out" 2>&1 && [ "$(cat "$work/out")" = "f.txt	13" ] ||
  fail "ls through ..: $(cat "$work/out")"
mkdir -p "$home/order" && touch "$home/order/"{c,B,a,b}
ctl left ls order >"$work/out" 2>&1 || fail "ls order: $(cat "$work/out")"
[ "$(cut -f1 "$work/out" | tr '\n' ' ')" = "B a b c " ] || fail "ls is not in name order: $(cat "$work/out")"

# Names that are not UTF-8 on the command line cannot go over the bus: each fails naming its
# path (\xFF for the byte that is not text), never with the bus's error, and an upload still
# copies its other sources. COMMAND ARGS (with @ for the odd byte) | text expected
odd=$'\xff'
touch "$work/here/bad${odd}name.txt"
while IFS='|' read -r args text; do
  status=0
  # shellcheck disable=SC2086
  (cd "$work/here" && ctl left ${args//@/$odd}) >"$work/out" 2>"$work/err" || status=$?
  [ $status -eq 1 ] && grep -q "^linkdesk-ctl: .*$text" "$work/err" && ! grep -q "org.freedesktop" "$work/err" ||
    fail "'${args}' ($status): $(cat "$work/err")"
done <<'TABLE'
upload docs/note.txt bad@name.txt Documents/odd|here/bad\\xFFname.txt: the name is not valid UTF-8
ls Documents/bad@|Documents/bad\\xFF: the name is not valid UTF-8
download Documents/f.txt bad@name.txt odd-in|home-right/bad\\xFFname.txt: the name is not valid UTF-8
download Documents/f.txt dir@|dir\\xFF: the name is not valid UTF-8
mkdir Documents/new@|Documents/new\\xFF: the name is not valid UTF-8
mv Documents/f.txt g@|mv .*Documents/f.txt: g\\xFF: the name is not valid UTF-8
TABLE
cmp -s "$work/here/docs/note.txt" "$home/Documents/odd/note.txt" || fail "the upload with an odd name copied nothing"
cmp -s "$home/Documents/f.txt" "$work/here/odd-in/f.txt" || fail "the download with an odd name copied nothing"

# A file uploaded onto a folder of its name is refused naming that folder, and not said done.
mkdir -p "$home/Documents/clash" && echo "file" >"$work/here/clash"
status=0
ctl left upload "$work/here/clash" "$work/here/docs/note.txt" Documents >"$work/out" 2>"$work/err" || status=$?
[ $status -eq 1 ] && grep -q "^linkdesk-ctl: .*$home/Documents/clash: a folder of that name is there" "$work/err" ||
  fail "a file onto a folder ($status): $(cat "$work/err")"
! grep -q "clash done" "$work/out" && [ -d "$home/Documents/clash" ] || fail "a file onto a folder: $(cat "$work/out")"

# A file the peer refuses to write (its copy there is read-only) is named by its path on the
# peer and not said done; the files before and after it in the same copy arrive and are.
echo "old" >"$home/Documents/ro.txt" && chmod 444 "$home/Documents/ro.txt"
echo "new" >"$work/here/ro.txt" && echo "fine" >"$work/here/a-fine.txt" && echo "after" >"$work/here/z-after.txt"
status=0
ctl left upload "$work/here/a-fine.txt" "$work/here/ro.txt" "$work/here/z-after.txt" Documents >"$work/out" 2>"$work/err" ||
  status=$?
[ $status -eq 1 ] && grep -q "^linkdesk-ctl: upload failed: $home/Documents/ro.txt: The file is read-only" "$work/err" &&
  [ "$(cat "$home/Documents/ro.txt")" = "old" ] || fail "a read-only peer file ($status): $(cat "$work/err")"
cmp -s "$work/here/a-fine.txt" "$home/Documents/a-fine.txt" && cmp -s "$work/here/z-after.txt" "$home/Documents/z-after.txt" ||
  fail "the files beside a refused one did not arrive"
grep -qx "upload $work/here/a-fine.txt done" "$work/out" && grep -qx "upload $work/here/z-after.txt done" "$work/out" &&
  ! grep -q "ro.txt done" "$work/out" || fail "a refused file was said done, or the others not: $(cat "$work/out")"

# mv takes a path in the item's own folder as its new name, and refuses one elsewhere.
ctl left mv Documents/f.txt Documents/g.txt >"$work/out" 2>&1 && [ -f "$home/Documents/g.txt" ] ||
  fail "mv to a path in the same folder: $(cat "$work/out")"
ctl left mv Documents/g.txt f.txt >/dev/null 2>&1 || fail "mv back"
status=0
ctl left mv Documents/f.txt Music/f.txt >"$work/out" 2>"$work/err" || status=$?
[ $status -eq 1 ] && grep -q "^linkdesk-ctl: mv $home/Documents/f.txt to $home/Music/f.txt: only a new name" "$work/err" &&
  [ -f "$home/Documents/f.txt" ] || fail "mv into another folder ($status): $(cat "$work/err")"

# mkdir and mv that cannot be done say why in words, as mkdir and mv do here: the root
# exists, a parent folder is missing (however far up) or is a file, there is no such item, the
# new name is taken.
mkdir -p "$home/Documents/taken"
while IFS='|' read -r args text; do
  status=0
  # shellcheck disable=SC2086
  ctl left $args >"$work/out" 2>"$work/err" || status=$?
  [ $status -eq 1 ] && grep -qx "linkdesk-ctl: $text" "$work/err" || fail "$args ($status): $(cat "$work/err")"
done <<TABLE
mkdir /|mkdir /: it already exists
mkdir Documents/x/y/z|mkdir $home/Documents/x/y/z: the folder $home/Documents/x/y does not exist on the other computer
mkdir Documents/x/y|mkdir $home/Documents/x/y: the folder $home/Documents/x does not exist on the other computer
mkdir Documents/f.txt/sub|mkdir $home/Documents/f.txt/sub: $home/Documents/f.txt is a file, not a folder
mv Documents/nothere x|mv $home/Documents/nothere: no such file or folder on the other computer
mv Documents/x/nothere x|mv $home/Documents/x/nothere: no such file or folder on the other computer
mv Documents/f.txt taken|mv $home/Documents/f.txt to taken: $home/Documents/taken is there already
TABLE
[ ! -e "$home/Documents/x" ] && [ ! -e "$home/Documents/f.txt/sub" ] && [ -f "$home/Documents/f.txt" ] &&
  [ -d "$home/Documents/taken" ] ||
  fail "mkdir or mv changed something"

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
# Empty files are files too: a folder holding some, copied on a pipe either way, lists each.
mkdir -p "$work/empties" "$work/empties-back"
touch "$work/empties/e1" "$work/empties/e2" && echo d >"$work/empties/d"
ctl left upload "$work/empties" Documents >"$work/out" 2>&1 || fail "upload of empty files: $(cat "$work/out")"
for f in d e1 e2; do
  grep -qx "upload $work/empties/$f done" "$work/out" || fail "upload of empty files, $f not listed: $(cat "$work/out")"
done
ctl left download Documents/empties "$work/empties-back" >"$work/out" 2>&1 || fail "download of empty files: $(cat "$work/out")"
for f in d e1 e2; do
  grep -qx "download $work/empties-back/empties/$f done" "$work/out" ||
    fail "download of empty files, $f not listed: $(cat "$work/out")"
done
# On a terminal (script gives the client one): the progress bar.
DBUS_SESSION_BUS_ADDRESS=${bus[left]} script -qec "$bin/linkdesk-ctl --timeout 20 upload $work/three Documents/again" \
  "$work/tty.out" >/dev/null 2>&1 </dev/null || fail "upload on a terminal: $(cat "$work/tty.out")"
grep -q "upload \[#*  *\] *[0-9]*% \|upload \[#*\] 100% " "$work/tty.out" || fail "a terminal got no progress bar: $(cat "$work/tty.out")"
# What the terminal shows after the bar was drawn over for a long name, then a short one: the
# short one alone (carriage returns draw over the line, ESC [ K clears the rest of it).
shown_on_terminal() {
  python3 -c '
import sys
for line in open(sys.argv[1], "rb").read().decode("utf-8", "replace").split("\n"):
    screen, col, i = [], 0, 0
    while i < len(line):
        if line.startswith("\x1b[K", i):
            del screen[col:]; i += 3; continue
        if line[i] == "\r": col = 0
        elif col < len(screen): screen[col] = line[i]; col += 1
        else: screen.append(line[i]); col += 1
        i += 1
    print("".join(screen))' "$1"
}
mkdir -p "$work/names" && echo l >"$work/names/a-rather-long-file-name.txt" && echo s >"$work/names/s.txt"
DBUS_SESSION_BUS_ADDRESS=${bus[left]} script -qec "$bin/linkdesk-ctl --timeout 20 upload $work/names/a-rather-long-file-name.txt $work/names/s.txt Documents/names" \
  "$work/tty.out" >/dev/null 2>&1 </dev/null || fail "upload of two names on a terminal: $(cat "$work/tty.out")"
# Read whole before the match: grep -q ends at its first match, and the lines after it would
# meet a closed pipe.
shown=$(shown_on_terminal "$work/tty.out")
grep -q "^upload \[#*\] 100% s.txt$" <<<"$shown" || fail "the terminal shows a mixed line: $shown"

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

# Two copies at once: the second runs beside the first, and each client is told of its own
# copy's files and end, and of no other's.
mkdir -p "$work/right-files/both"
before=$(chunk_count right)
ctl left upload "$work/big-src/big.bin" "$work/right-files/both" >"$work/first.out" 2>&1 & first=$!
within 60 chunks_received right $((before + 1)) || fail "the first copy never started"
status=0
ctl left upload "$work/big-src/after.txt" "$work/right-files/both" >"$work/out" 2>&1 || status=$?
[ $status -eq 0 ] || fail "the second copy ended with $status: $(cat "$work/out")"
status=0
wait $first || status=$?
[ $status -eq 0 ] || fail "the first copy ended with $status beside a second one: $(cat "$work/first.out")"
cmp -s "$work/big-src/big.bin" "$work/right-files/both/big.bin" && cmp -s "$work/big-src/after.txt" "$work/right-files/both/after.txt" ||
  fail "two copies at once did not both arrive"
grep -qx "upload $work/big-src/after.txt done" "$work/out" && ! grep -q "big.bin" "$work/out" ||
  fail "the second copy was told: $(cat "$work/out")"
grep -qx "upload $work/big-src/big.bin done" "$work/first.out" && ! grep -q "after.txt" "$work/first.out" ||
  fail "the first copy was told: $(cat "$work/first.out")"
rm -f "$work/big-src/big.bin" "$work/right-files/both/big.bin"

# rm says what it did.
ctl left rm "$work/right-files/in/docs/note.txt" >"$work/out" 2>&1 || fail "rm failed"
grep -q "moved the file $work/right-files/in/docs/note.txt to the other computer's Trash" "$work/out" ||
  fail "rm said: $(cat "$work/out")"

# rm of an item the other computer cannot move (its folder is read-only) says so in words,
# with the other computer's reason.
mkdir -p "$work/right-files/ro" && echo x >"$work/right-files/ro/x" && chmod 555 "$work/right-files/ro"
status=0
ctl left rm "$work/right-files/ro/x" >"$work/out" 2>"$work/err" || status=$?
chmod 755 "$work/right-files/ro"
[ $status -eq 1 ] && [ -f "$work/right-files/ro/x" ] &&
  grep -qx "linkdesk-ctl: rm: The other computer could not delete $work/right-files/ro/x: Access is denied." "$work/err" ||
  fail "rm in a read-only folder ($status): $(cat "$work/err")"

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
