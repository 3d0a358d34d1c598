#!/usr/bin/env bash
# A daemon whose session bus goes away ends by itself: it logs the loss, closes down in order
# and exits with status 3 (no abort, no core). So does a linkdesk-ctl waiting on the same bus:
# it says what happened and exits with status 1. The bus is the dbus-daemon of a
# dbus-run-session, killed under both.
#
#   daemon_bus_loss.sh BIN_DIR
set -euo pipefail

bin=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/daemon-bus-loss.XXXXXX")
# pids, the cleanup at exit, fail and within.
source "$(dirname "$0")/../../scripts/lib/two-computers.sh"

"${x_server[@]}" -screen 0 800x600x24 3>"$work/display" 2>"$work/xvfb.log" & pids+=($!)
within "$start_limit" test -s "$work/display" || fail "no X display"
export DISPLAY=:$(head -n1 "$work/display") XDG_CONFIG_HOME=$work/config HOME=$work LINKDESK_CABLE_SOCKET=$work/no-cable.sock

# Inside the session: start the daemon, wait until it runs, kill the session's bus (the
# dbus-daemon child of this dbus-run-session), and report the daemon's exit status.
status=0
timeout 120 dbus-run-session -- bash -c '
  "$0/WendlarkDemon" --host-name a >"$1/daemon.log" 2>&1 & daemon=$!
  end=$((SECONDS + 30))
  until grep -q "CGEvent keyboard tap enabled" "$1/daemon.log"; do
    [ $SECONDS -lt $end ] || exit 90
    sleep 0.2
  done
  # No cable: the client waits for the peer to connect, asking the daemon all the while.
  "$0/linkdesk-ctl" --timeout 60 ls / >"$1/ctl.out" 2>"$1/ctl.err" & ctl=$!
  sleep 1
  bus=$(pgrep -P $PPID -x dbus-daemon) || exit 91
  kill "$bus"
  status=0
  wait $daemon || status=$?
  ctl_status=0
  wait $ctl || ctl_status=$?
  echo $ctl_status >"$1/ctl.status"
  exit $status' "$bin" "$work" >"$work/session.log" 2>&1 || status=$?
[ $status -ne 90 ] || fail "the daemon did not start"
[ $status -ne 91 ] || fail "no dbus-daemon under dbus-run-session"
grep -q "session bus lost" "$work/daemon.log" || fail "the loss of the bus was not logged (status $status)"
! grep -q "terminate called" "$work/daemon.log" || fail "the daemon aborted"
grep -q "Wendlark Demon terminated!!!" "$work/daemon.log" || fail "the daemon did not close down"
[ $status -eq 3 ] || fail "status $status after the bus was lost"
ctl_status=$(cat "$work/ctl.status")
! grep -q "terminate called" "$work/ctl.err" || fail "linkdesk-ctl aborted (status $ctl_status)"
[ "$ctl_status" -eq 1 ] || fail "linkdesk-ctl ended with status $ctl_status: $(cat "$work/ctl.err")"
grep -q "^linkdesk-ctl: " "$work/ctl.err" || fail "linkdesk-ctl did not say what happened"
echo "ok: the bus lost, the daemon ended with status 3, linkdesk-ctl with 1: $(head -n1 "$work/ctl.err")"
