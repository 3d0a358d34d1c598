#!/usr/bin/env bash
# The application's and the update tool's command lines without a display: --help and --version
# are answered and end with 0; a start without a display says so and ends with 1, never with an
# abort and a core.
#
#   app_command_line.sh BIN_DIR
set -euo pipefail

bin=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/app-command-line.XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

unset DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM XDG_RUNTIME_DIR
export TMPDIR=$work XDG_CONFIG_HOME=$work/config HOME=$work
cd "$work"
ulimit -c 0

program=$bin/MacSorvel.app/MacSorvel
run() {  # run NAME ARGS...: status in $status, output in $work/NAME.out and .err
  local name=$1; shift
  status=0
  timeout 20 "$program" "$@" >"$work/$name.out" 2>"$work/$name.err" || status=$?
}

run help --help
[ $status -eq 0 ] || fail "--help ended with $status: $(cat "$work/help.err")"
grep -q "^usage: MacSorvel" "$work/help.out" || fail "--help printed no usage"

run version --version
[ $status -eq 0 ] || fail "--version ended with $status"
grep -Eq "^MacSorvel [0-9]+\.[0-9]+" "$work/version.out" || fail "--version printed: $(cat "$work/version.out")"

run plain -LaunchByShell
[ $status -eq 1 ] || fail "a start without a display ended with $status"
grep -q "DISPLAY is not set" "$work/plain.err" || fail "a start without a display said: $(cat "$work/plain.err")"

DISPLAY=:9999 run gone
[ $status -eq 1 ] || fail "a start with an unreachable display ended with $status"
grep -q "cannot open display :9999" "$work/gone.err" || fail "an unreachable display was not named"

# Nothing but the problem on stderr: the start-up's information lines stay out of a quiet run.
[ "$(wc -l <"$work/plain.err")" -eq 1 ] || fail "more than the problem on stderr: $(cat "$work/plain.err")"

# The update tool is a window program too: the same answers.
program=$bin/QorVEVO.app/QorVEVO
run tool-help --help
[ $status -eq 0 ] || fail "QorVEVO --help ended with $status"
grep -q "^usage: QorVEVO" "$work/tool-help.out" || fail "QorVEVO --help printed no usage"
run tool-plain
[ $status -eq 1 ] || fail "QorVEVO without a display ended with $status"
grep -q "^QorVEVO: .*DISPLAY is not set" "$work/tool-plain.err" || fail "QorVEVO without a display said: $(cat "$work/tool-plain.err")"
DISPLAY=:9999 run tool-gone
[ $status -eq 1 ] || fail "QorVEVO with an unreachable display ended with $status"
echo "command line passed: --help, --version, no display and an unreachable one, for both programs"
