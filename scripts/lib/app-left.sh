# MacSorvel installed and started on the left computer as a person starts it, for the system
# tests (source this file after two-computers.sh; needs $bin and $work): the installed copy
# (MacSorvel.app with its daemon in PlugIns), the cable's volume, the right computer's daemon,
# then the application on the left display, and its browser opened from the status menu.

apps=$work/Applications
app=$apps/MacSorvel.app
daemon_app=$app/PlugIns/WendlarkDemon.app
daemon_exe=$daemon_app/WendlarkDemon

# The daemons this application started are its children, not the script's: ended here by
# their program's path, before the rest.
left_daemons() {
  find /proc -mindepth 2 -maxdepth 2 -name exe -lname "$daemon_exe" 2>/dev/null | cut -d/ -f3 || true
}
app_cleanup() {
  local p
  for p in $(left_daemons); do kill -9 "$p" 2>/dev/null || true; done
  two_computers_cleanup
}
trap 'run_status=$?; app_cleanup' EXIT

# The installed copy, with the launcher's Info.plist beside it naming the installed version;
# the cable's volume holds an older one, so the installed copy runs.
lay_out_app() {
  plist() { printf '<?xml version="1.0"?><plist version="1.0"><dict>%s</dict></plist>\n' "$1" >"$2"; }
  mkdir -p "$daemon_app/Frameworks/QorTransfer.framework" "$apps/MacSorvelShell.app" "$work/disc"
  cp "$bin/MacSorvel.app/MacSorvel" "$bin/MacSorvel.app/Info.plist" "$app/"
  cp -R "$bin/MacSorvel.app/Resources" "$app/"
  cp "$bin/WendlarkDemon" "$daemon_exe"
  cp "$bin/WendlarkDemon.Info.plist" "$daemon_app/Info.plist"
  cp "$bin/WendlarkDemon.Info.plist" "$daemon_app/WendlarkDemon.Info.plist"
  plist '<key>idVendor</key><integer>11084</integer><key>idProduct</key><integer>29521</integer>' \
    "$daemon_app/Frameworks/QorTransfer.framework/Info.plist"
  plist '<key>CFBundleShortVersionString</key><string>1.10.0.0</string>' "$apps/MacSorvelShell.app/Info.plist"
  printf '[autorun]\r\nISOVersion=1.9.0.0\r\n' >"$work/disc/autorun.inf"
}

# The cable with its volume, the right computer with its daemon, and the left computer's
# display and bus; then MacSorvel on the left ($app_pid, its log in $log).
start_app_left() {
  lay_out_app
  start_cable "$work/disc"
  start_side right
  start_daemon right 1
  within 20 ctl right status || fail "the right daemon does not answer"
  start_side left
  launch_app_left "$work/app.log"
}

# MacSorvel started (again) on the left computer, its lines (and its daemon's) in $1 ($log).
launch_app_left() {
  log=$1
  app_platform=xcb on_left_desktop "$app/MacSorvel" -LaunchByShell >"$log" 2>&1 & app_pid=$!
  pids+=($app_pid)
}

# start_app_left, then waits until both ends are logged in to each other and the application
# has listed the peer's desktop folder $1, as it does first after the login.
start_app_left_logged_in() {
  start_app_left
  wait_line "deviceIn start watchdog" 1 60
  wait_line "fileManagerDidLoginToRemote" 1 60
  ctl right login >/dev/null || fail "right could not log in"
  wait_line "remoteDidLoginWithName right" 1 30
  wait_line "fetchRemoteDirectoryContentsAtPathSync():path: '$1'" 1 30
}

# Waits (at most $3 seconds) until the application's log holds $1 at least $2 times; checked
# every 20 ms (the log's times measure the application).
wait_line() {
  local end
  end=$(wait_end "$3" "'$1' (#$2) in the application's log")
  until [ "$(seen "$1")" -ge "$2" ]; do
    if wait_over "$end"; then fail "no '$1' (#$2) in the application's log"; fi
    kill -0 "$app_pid" 2>/dev/null || fail "the application ended"
    sleep 0.02
  done
}

xdo() { DISPLAY=${display[left]} xdotool "$@"; }

# Once both ends are logged in: the splash is clicked away and the status window's menu opens
# the browser ("Ferrybox"); $browser is its window. A menu that missed the keys on a busy
# machine is closed and opened again.
open_browser_from_status_menu() {
  within 20 xdo search --name '^Link Desk$' || fail "no status window"
  status_window=$(xdo search --name '^Link Desk$' | head -n1)
  shown_windows() { xdo search --onlyvisible --classname MacSorvel 2>/dev/null | grep -vx "$status_window" || true; }
  local w try
  for w in $(shown_windows); do xdo mousemove --window "$w" 10 10 click 1 || true; done
  within 10 eval '[ -z "$(shown_windows)" ]' || fail "the connection splash did not close"
  browser=
  for try in 1 2 3; do
    xdo mousemove --window "$status_window" 40 25 click 1
    within 10 eval '[ -n "$(shown_windows)" ]' || fail "the status menu did not open"
    sleep 0.3
    xdo key Down Return
    if within 15 xdo search --onlyvisible --name '^Ferrybox$'; then
      browser=$(xdo search --onlyvisible --name '^Ferrybox$' | head -n1)
      return 0
    fi
    xdo key Escape
  done
  fail "the browser did not open"
}

# PCManFM on the left display, showing the left computer's folder $1 (made when absent), its
# window moved to ($2, $3) and sized $4 x $5: the window in $fm, the process in $fm_pid.
start_file_manager_left() {
  mkdir -p "$1" "$work/home-left/.config"
  DISPLAY=${display[left]} DBUS_SESSION_BUS_ADDRESS=${bus[left]} HOME=$work/home-left \
    XDG_CONFIG_HOME=$work/home-left/.config XDG_RUNTIME_DIR=$work/run-left NO_AT_BRIDGE=1 \
    pcmanfm --no-desktop "$1" >"$work/pcmanfm.log" 2>&1 & fm_pid=$!
  pids+=($fm_pid)
  within 30 xdo search --onlyvisible --class pcmanfm || fail "PCManFM shows no window: $(cat "$work/pcmanfm.log")"
  fm=$(xdo search --onlyvisible --class pcmanfm | head -n1)
  xdo windowmove "$fm" "$2" "$3" windowsize "$fm" "$4" "$5"
}

# On a 1280x800 left screen: the browser opened from the status menu at the left ($browser), and
# PCManFM beside it showing the left computer's folder $1 ($fm, $fm_pid), where drags end.
browser_beside_file_manager() {
  open_browser_from_status_menu
  xdo windowmove "$browser" 0 0 windowsize "$browser" 560 740
  start_file_manager_left "$1" 830 40 450 600
  sleep 2
}
