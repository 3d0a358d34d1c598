# Two computers on one machine, for the demo and the system tests (source this file):
# the emulated cable's server, one X display (Xvfb) and one private session bus per side and a
# WendlarkDemon on each end, logged in to each other. The daemon needs its display: without
# input capture it announces itself and ends. Needs $bin (the build's bin folder) and $work (a scratch
# folder, removed at exit); provides ctl SIDE ARGS... and the pid of the cable server.

: "${work:?two-computers.sh needs the scratch folder of the run in \$work}"
source "$(dirname "${BASH_SOURCE[0]}")/run-bounds.sh"

pids=()
# The scratch folder goes at the end, also after a failure (fail() has shown the logs' tails);
# LINKDESK_KEEP_LOGS=1 keeps a failed run's folder to read. The EXIT trap sets run_status
# before anything else runs (trap 'run_status=$?; ...' EXIT).
two_computers_cleanup() {
  local status=${run_status:-$?}
  stop_watchdog
  step "ending the run's programs"
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  end_run_programs
  if [ "$status" -ne 0 ] && [ "${LINKDESK_KEEP_LOGS:-0}" = 1 ]; then
    echo "logs kept in $work" >&2
  else
    rm -rf "$work"
  fi
}
trap 'run_status=$?; two_computers_cleanup' EXIT

# What any program of this run leaves in its temporary or runtime folder (Qt's runtime
# folder, the application's private folder) stays in the scratch folder.
mkdir -p "$work/scratch-tmp" && mkdir -p -m 700 "$work/scratch-run"
export TMPDIR=$work/scratch-tmp XDG_RUNTIME_DIR=$work/scratch-run

# The daemons' informational lines are what these runs read and show.
export LINKDESK_VERBOSE=1

# Once the run is out of time (run-bounds.sh) every program of it has been ended, and what fails
# then fails for that: the reason said is the time, once, by the script itself.
fail() {
  if [ -e "$work/.out-of-time" ]; then
    [ "$BASHPID" = "$$" ] || exit 1
    set -- "$(cat "$work/.out-of-time")"
  fi
  echo "FAIL: $*" >&2; for f in "$work"/*.log; do echo "== $f"; tail -20 "$f"; done >&2; exit 1
}

# Waits (at most $1 seconds) until the command in the other arguments succeeds. The arguments
# are expanded once, when the wait starts: a condition on what changes meanwhile goes in
# quotes through eval (within 10 eval '[ -z "$(shown_windows)" ]'), so it is asked anew.
# The wait is said as a step, and ends at the run's deadline (run-bounds.sh). The condition is
# asked every 0.2 s, or every $within_poll seconds when set for the call
# (within_poll=0.01 within 60 ...): a test that acts part-way through a copy of a second or
# so has to see its moment.
within() {
  local end
  end=$(wait_end "$@")
  shift
  until "$@" >/dev/null 2>&1; do
    if wait_over "$end"; then return 1; fi
    sleep "${within_poll:-0.2}"
  done
}

# Whether every file named on stdin (one name a line, relative to both folders) has the same
# bytes in TO as in FROM, and with --time the same modification time; prints the first that
# does not, and why. One program for all the files: a program or three per file take minutes
# for a few thousand files on a busy machine.
#   same_files [--time] FROM TO <NAMES
same_files() {
  python3 -c '
import filecmp, os, sys
args = sys.argv[1:]
time = args[0] == "--time"
src, dst = args[time:]
for name in sys.stdin.read().splitlines():
    a, b = os.path.join(src, name), os.path.join(dst, name)
    try:
        if not filecmp.cmp(a, b, shallow=False):
            sys.exit(print(b, "differs from", a) or 1)
        if time and int(os.stat(a).st_mtime) != int(os.stat(b).st_mtime):
            sys.exit(print(b, "has not the time of", a) or 1)
    except OSError as e:
        sys.exit(print(b, "cannot be compared:", e.strerror) or 1)
' "$@"
}

# How many file chunks SIDE's daemon has received so far (its log names each one): how a test
# sees that a copy is under way, since linkdesk-ctl shows no progress on a pipe.
chunk_count() { grep -c "^Current Index:" "$work/daemon-$1.log" 2>/dev/null || true; }
# Whether SIDE's daemon has received at least N chunks in all.
chunks_received() { [ "$(chunk_count "$1")" -ge "$2" ]; }

declare -A bus display
# The pids of the processes running EXE whose XDG_RUNTIME_DIR is RUNDIR: programs started by
# other programs (a relaunched application, its daemon) are not the script's children, and
# other runs of the same build may have their own copies. One find over /proc rather than a
# program per process: tests ask this in loops, and on a busy machine each program started
# costs.
session_pids() {
  local exe pid
  for exe in $(find /proc -mindepth 2 -maxdepth 2 -name exe -lname "$1" 2>/dev/null); do
    pid=${exe#/proc/}; pid=${pid%/exe}
    grep -qxzF "XDG_RUNTIME_DIR=$2" "/proc/$pid/environ" 2>/dev/null && echo "$pid"
  done
  return 0
}

# Kills every process of the programs EXE... whose runtime folder is RUNDIR (a held one is let
# go first): what a run's programs started on their own.
#   end_session_programs RUNDIR EXE...
end_session_programs() {
  local session=$1 exe p
  shift
  for exe in "$@"; do
    for p in $(session_pids "$exe" "$session"); do
      kill -CONT "$p" 2>/dev/null || true
      kill -9 "$p" 2>/dev/null || true
    done
  done
}

# linkdesk-ctl on a side's bus; it waits ctl_timeout seconds (20 unless set, e.g.
# ctl_timeout=120 ctl left ls BIG) for each answer, times the build's slowness.
ctl() {
  local side=$1; shift
  DBUS_SESSION_BUS_ADDRESS=${bus[$side]} "$bin/linkdesk-ctl" --timeout $((${ctl_timeout:-20} * wait_scale)) "$@"
}

# Set hid_into_right=1 before start_cable to have the cable replay the keyboard and mouse
# reports that reach the right end into the right display (which must be up by then), as the
# cable's HID side does on a real computer (reading the mouse reports with or without report
# IDs as the emulated chip's announcement has the daemon frame them).
hid_into_right=${hid_into_right:-0}

# Options of the cable server's own (e.g. cable_args=(--function-type 0x01) for a chip that
# announces a multimedia keyboard), set before start_cable.
cable_args=("${cable_args[@]}")

# How long (before scaling) the run's own helpers may take to come up: a session bus, an X
# server, the cable server. Xvfb alone takes seconds on a machine busy with other builds and
# runs (its GL library visits every core once at its start), and a run pinned to two cores
# waits for each of them.
start_limit=60

# The cable server; a folder given is offered as the cable's volume.
start_cable() {
  local hid=()
  [ "$hid_into_right" = 1 ] && hid=(--hid-display "${display[right]}")
  "$bin/linkdesk-cable" --socket "$work/cable.sock" "${hid[@]}" "${cable_args[@]}" ${1:+--volume "$1"} \
    >"$work/cable.log" 2>&1 & cable=$!
  pids+=($cable)
  within "$start_limit" test -S "$work/cable.sock" || fail "the cable server did not start"
}

# The size of each side's screen (e.g. side_screen=1280x800x24 for a drag that needs room on
# the right), set before the sides start.
side_screen=${side_screen:-1024x768x24}

# The command of an X server of the run's own, which writes its display number to descriptor 3
# ("${x_server[@]}" -screen 0 WxHxD 3>FILE &: $! is then the server itself). Without GLX it
# never loads the software GL renderer, whose start takes seconds of CPU (tens on a busy
# machine); nothing here draws with GL. -noreset: the server keeps its state (the pointer)
# between two clients.
x_server=(Xvfb -displayfd 3 -noreset -extension GLX)

# A side's private session bus, X display and home folder: ${bus[SIDE]} and ${display[SIDE]}.
start_side() {
  local side=$1
  dbus-daemon --session --nofork --nopidfile --print-address=1 >"$work/bus-$side" 2>/dev/null & pids+=($!)
  within "$start_limit" test -s "$work/bus-$side" || fail "no bus for $side"
  bus[$side]=$(head -n1 "$work/bus-$side")
  "${x_server[@]}" -screen 0 "$side_screen" 3>"$work/display-$side" 2>"$work/xvfb-$side.log" & pids+=($!)
  within "$start_limit" test -s "$work/display-$side" || fail "no X display for $side"
  display[$side]=:$(head -n1 "$work/display-$side")
  # The side's private folders in this run's scratch folder, so that runs side by side never
  # share them.
  mkdir -p "$work/home-$side" "$work/tmp-$side"
  mkdir -p -m 700 "$work/run-$side"
}

# A test may set daemon_prefix (e.g. setpriv without root's file capabilities, so that the
# daemons meet mode bits as a desktop user's would) before the daemons start.
daemon_prefix=("${daemon_prefix[@]}")

# The side's daemon on end END (0 or 1) of the cable.
start_daemon() {
  local side=$1 end=$2
  DISPLAY=${display[$side]} XDG_CONFIG_HOME=$work/config-$side HOME=$work/home-$side TMPDIR=$work/tmp-$side \
    XDG_RUNTIME_DIR=$work/run-$side DBUS_SESSION_BUS_ADDRESS=${bus[$side]} LINKDESK_CABLE_SOCKET=$work/cable.sock LINKDESK_CABLE_END=$end \
    "${daemon_prefix[@]}" "$bin/WendlarkDemon" --host-name "$side" >"$work/daemon-$side.log" 2>&1 & pids+=($!)
}

# Runs "$@" in the left computer's desktop session, as the application runs there: its display
# and bus, its runtime folder ($work/run-left), configuration and home folders, and the cable;
# Qt's platform is $app_platform (offscreen unless set). Started in the background (&), the
# program takes the place of the function's subshell, so $! is its pid.
on_left_desktop() {
  mkdir -p -m 700 "$work/run-left"
  exec env DISPLAY="${display[left]}" DBUS_SESSION_BUS_ADDRESS="${bus[left]}" XDG_RUNTIME_DIR="$work/run-left" \
    XDG_CONFIG_HOME="$work/config-left" HOME="$work/home-left" QT_QPA_PLATFORM="${app_platform:-offscreen}" \
    LINKDESK_CABLE_SOCKET="$work/cable.sock" LINKDESK_CABLE_END=0 "$@"
}

# How many lines of the log $log hold $1.
seen() { grep -c -- "$1" "$log" 2>/dev/null || true; }
# Waits (at most $3 seconds) until the log $log holds $1 at least $2 times.
wait_log() {
  local end
  end=$(wait_end "$3" "'$1' (#$2) in $log")
  until [ "$(seen "$1")" -ge "$2" ]; do
    if wait_over "$end"; then fail "no '$1' (#$2) in $log"; fi
    sleep 0.1
  done
}

# A test may define sides_ready (run once both displays and buses are up, before the cable
# and the daemons start), e.g. to set the desktop's settings the daemons read at start.
start_two_computers() {
  start_side left
  start_side right
  if declare -F sides_ready >/dev/null; then sides_ready; fi
  start_cable
  start_daemon left 0
  start_daemon right 1
  local side
  for side in left right; do
    within 20 ctl "$side" status || fail "the $side daemon does not answer"
  done
  ctl left login >/dev/null || fail "left could not log in"
  ctl right login >/dev/null || fail "right could not log in"
}
