# MacSorvel started from the build folder on the left computer, as a person starts it, for
# the system tests (source this file after two-computers.sh; needs $bin and $work). Whatever
# it starts on its own (its daemon, the launcher, a relaunched application) is ended at exit.

app_exe=$bin/MacSorvel.app/MacSorvel
daemon_exe=$bin/MacSorvel.app/PlugIns/WendlarkDemon.app/WendlarkDemon
session=$work/run-left
trap 'run_status=$?; end_session_programs "$session" "$bin/MacSorvelShell.app/MacSorvelShell" "$app_exe" "$daemon_exe"; two_computers_cleanup' EXIT

# The cable with the build's volume, the right computer with its daemon, the left computer's
# display and bus.
start_sides_for_app() {
  start_cable "$bin/volume"
  start_side right
  start_daemon right 1
  within 20 ctl right status || fail "the right daemon does not answer"
  start_side left
  mkdir -p -m 700 "$session"
}

# Starts the application with Qt's platform $2 (offscreen by default); its lines, and its
# daemon's, go to $1 ($log). Its pid in $app_pid.
start_app() {
  log=$1
  DISPLAY=${display[left]} DBUS_SESSION_BUS_ADDRESS=${bus[left]} XDG_RUNTIME_DIR=$session \
    XDG_CONFIG_HOME=$work/config-left HOME=$work/home-left QT_QPA_PLATFORM=${2:-offscreen} \
    LINKDESK_CABLE_SOCKET=$work/cable.sock LINKDESK_CABLE_END=0 \
    "$app_exe" >"$log" 2>&1 & app_pid=$!
  pids+=($app_pid)
}

seen() { grep -c -- "$1" "$log" 2>/dev/null || true; }
# Waits (at most $3 seconds) until the log holds $1 at least $2 times.
wait_log() {
  local end=$((SECONDS + $3))
  until [ "$(seen "$1")" -ge "$2" ]; do
    [ $SECONDS -lt $end ] || fail "no '$1' (#$2) in $log"
    sleep 0.1
  done
}
