# The bounds of one run of a script that starts programs (a system test, a demo): no program
# of the run outlives it, no wait goes past the run's time, and each wait says what it waits
# for, so that a run that takes too long shows where it was. Source this file first thing
# once $work (the run's scratch folder) is made; two-computers.sh does.
#
# ctest gives each system test two variables (tests/system/CMakeLists.txt):
#   LINKDESK_TEST_TIMEOUT  the test's TIMEOUT, in seconds: past it ctest kills the script;
#   LINKDESK_WAIT_SCALE    how many times slower this build runs than the plain one (the
#                          sanitizers' build several times); every wait's limit is scaled by it.
# Without them (a script started by hand) waits keep their own limits and the run has no end.

# Every process of this run but the shell asking (and $run_keep): those carrying the run's
# mark, the whole line matched, so that nothing of another run, or of nobody's, is ever taken.
run_programs() {
  local f
  [ -n "$work" ] || return 0
  for f in $(grep -lszxF "LINKDESK_RUN=$work" /proc/[0-9]*/environ); do
    f=${f#/proc/}; f=${f%/environ}
    [ "$f" = "$$" ] || [ "$f" = "$BASHPID" ] || [ "$f" = "${run_keep:-}" ] || echo "$f"
  done
  return 0
}
# Ends what is left of this run once the script's own children are gone: a program one of
# them started (not the script's child, so no wait reaches it) may itself start another at
# the moment it is ended, so the passes go on until one finds nothing (bounded).
end_run_programs() {
  local pass p left
  for pass in $(seq 100); do
    left=$(run_programs)
    [ -n "$left" ] || return 0
    for p in $left; do kill -CONT "$p" 2>/dev/null || true; kill -9 "$p" 2>/dev/null || true; done
    sleep 0.1
  done
  echo "programs of this run still running: $(run_programs)" >&2
}

# When the process PID started: with its pid, what tells it from a later process of that pid.
process_start() { awk '{sub(/^.*\) /, ""); print $20}' "/proc/$1/stat" 2>/dev/null || true; }

# Once the process PID has gone, however it went, ends the run's programs and removes $work
# (kept with LINKDESK_KEEP_LOGS=1). Started detached from the script (setsid -f), so that the
# kill that ends the script does not end it; it does not carry the run's mark itself.
end_run_after() {
  local pid=$1 started
  started=$(process_start "$pid")
  while [ -n "$started" ] && [ "$(process_start "$pid")" = "$started" ]; do sleep 0.5; done
  end_run_programs 2>/dev/null
  [ "${LINKDESK_KEEP_LOGS:-0}" = 1 ] || rm -rf "$work"
}
# Says (on stderr, with the seconds since the start) what the run does now; the last one is
# what a run out of time names.
step() {
  local line
  printf -v line '[%4d s] %s' "$SECONDS" "$*"
  echo "$line" >&2
  echo "$line" >"$work/.step" 2>/dev/null || true
}

# Why the run is out of time, with the last step it said.
out_of_time_reason() {
  echo "out of time: $SECONDS s gone of the test's ${LINKDESK_TEST_TIMEOUT:-?} s (the rest is kept to end its programs); it was at: $(cat "$work/.step" 2>/dev/null || echo "its start")"
}

# The end (on $SECONDS) of a wait of $1 seconds (scaled) starting now, said as a step with
# the rest of the arguments; a wait that would go past the run's deadline ends there.
wait_end() {
  local limit=$(($1 * wait_scale)) end
  shift
  step "waiting up to $limit s for: $*"
  end=$((SECONDS + limit))
  if [ -n "$run_deadline" ] && [ "$end" -gt "$run_deadline" ]; then end=$run_deadline; fi
  echo "$end"
}
# Whether the wait ending at $1 (from wait_end) is over; a wait cut short by the run's deadline
# fails the run there, since what it waited for may still have come in its own time.
wait_over() {
  [ "$SECONDS" -ge "$1" ] || return 1
  if [ -n "$run_deadline" ] && [ "$1" -ge "$run_deadline" ]; then fail "$(out_of_time_reason)"; fi
  return 0
}

# Stops the last resort: the run is ending.
stop_watchdog() {
  if [ -n "${run_watchdog:-}" ]; then kill "$run_watchdog" 2>/dev/null || true; fi
  return 0
}

# The helper that ends the run after the script (end_run_after) sources this file for its
# functions alone.
[ -z "${run_bounds_functions_only:-}" ] || return 0

# Every program of the run carries the run's mark in its environment, whatever became of the
# process that started it: a program started by a program the script started (the launcher,
# the application it relaunches, their daemons) is no child of the script, and ctest, at the
# test's timeout, kills the script and only what still descends from it.
env -u LINKDESK_RUN run_bounds_functions_only=1 setsid -f bash -c 'work=$1; source "$2"; end_run_after "$3"' \
  run-bounds "$work" "${BASH_SOURCE[0]}" "$$" </dev/null >/dev/null 2>&1
export LINKDESK_RUN=$work

wait_scale=${LINKDESK_WAIT_SCALE:-1}
# The time (on $SECONDS, which counts from the script's start) by which the run must have
# failed with its reason: the test's timeout less the time its cleanup may take. Empty
# without a timeout.
run_deadline=
if [ -n "${LINKDESK_TEST_TIMEOUT:-}" ]; then
  run_deadline=$((LINKDESK_TEST_TIMEOUT - 10 - LINKDESK_TEST_TIMEOUT / 20))
fi

# The last resort, for a step that is no wait (a long command, a program that never answers):
# a little after the deadline the run is failed with the step it was at, and every program of
# the run is ended so that the script, whatever it waits for, gets to its cleanup.
ending_run() { [ -n "${run_status+x}" ]; }
if [ -n "$run_deadline" ]; then
  trap 'ending_run || fail "$(cat "$work/.out-of-time" 2>/dev/null || echo "ended by SIGTERM")"' TERM
  (
    trap - EXIT TERM
    set +e
    run_keep=$BASHPID
    sleep $((run_deadline + 3 - SECONDS)) </dev/null >/dev/null 2>&1
    out_of_time_reason >"$work/.out-of-time"
    {
      echo "The test's time is out; its programs still running:"
      for p in $(run_programs); do
        cmd=$(tr '\0' ' ' 2>/dev/null <"/proc/$p/cmdline" | cut -c1-200) || true
        [ -z "$cmd" ] || echo "  $p: $cmd"
      done
    } >&2
    kill -TERM $$ 2>/dev/null
    end_run_programs 2>/dev/null
  ) &
  run_watchdog=$!
fi
