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
  app_platform=${2:-offscreen} on_left_desktop "$app_exe" >"$log" 2>&1 & app_pid=$!
  pids+=($app_pid)
}
