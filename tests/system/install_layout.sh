#!/usr/bin/env bash
# `cmake --install` into a scratch prefix: every program in its bundle, the libraries with
# their framework folders, no property list loose in bin/, the applications-menu entry and its
# icon, the udev rule; the installed daemon (private bus, no display) announces itself and
# ends with 0, and the installed linkdesk-ctl answers --version. The installed launcher run by
# hand starts the installed application.
#
#   install_layout.sh BUILD_DIR
set -euo pipefail

build=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/install-layout.XXXXXX")
# pids, the cleanup at exit, fail and within.
source "$(dirname "$0")/../../scripts/lib/two-computers.sh"
prefix=$work/prefix

cmake --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1 || fail "cmake --install failed"
lib=$prefix/lib/linkdesk
for f in \
  bin/MacSorvel bin/MacSorvelShell bin/QorVEVO bin/WendlarkDemon bin/linkdesk-cable bin/linkdesk-ctl \
  lib/linkdesk/MacSorvel.app/MacSorvel lib/linkdesk/MacSorvel.app/Info.plist \
  lib/linkdesk/MacSorvel.app/PlugIns/WendlarkDemon.app/WendlarkDemon \
  lib/linkdesk/MacSorvel.app/PlugIns/WendlarkDemon.app/Info.plist \
  lib/linkdesk/MacSorvel.app/PlugIns/WendlarkDemon.app/WendlarkDemon.Info.plist \
  lib/linkdesk/MacSorvel.app/PlugIns/WendlarkDemon.app/Frameworks/QorTransfer.framework/Info.plist \
  lib/linkdesk/MacSorvelShell.app/MacSorvelShell lib/linkdesk/MacSorvelShell.app/Info.plist \
  lib/linkdesk/MacSorvelShell.app/Resources/MacSorvel.tgz \
  lib/linkdesk/QorVEVO.app/QorVEVO lib/linkdesk/QorVEVO.app/Info.plist \
  lib/linkdesk/libQorTransfer.so lib/linkdesk/QorTransfer.framework/Info.plist \
  lib/linkdesk/lib7351DUVAZ.so lib/linkdesk/7351DUVAZ.framework/Info.plist \
  lib/linkdesk/libKMInput.so lib/linkdesk/libPasteWatch.so lib/linkdesk/libPackvaultLib.so \
  share/applications/macsorvel.desktop share/icons/hicolor/64x64/apps/macsorvel.png \
  lib/udev/rules.d/70-linkdesk-cable.rules; do
  [ -e "$prefix/$f" ] || fail "not installed: $f"
done
loose=$(find "$prefix/bin" -name '*.plist')
[ -z "$loose" ] || fail "property lists loose in bin/: $loose"
desktop=$prefix/share/applications/macsorvel.desktop
for key in Exec=MacSorvel Icon=macsorvel Categories=; do
  grep -q "^$key" "$desktop" || fail "the menu entry has no $key"
done
# Every installed program finds our shared libraries in the prefix, never in the build.
for p in bin/linkdesk-ctl bin/linkdesk-cable lib/linkdesk/QorVEVO.app/QorVEVO lib/linkdesk/MacSorvel.app/MacSorvel \
         lib/linkdesk/MacSorvelShell.app/MacSorvelShell lib/linkdesk/MacSorvel.app/PlugIns/WendlarkDemon.app/WendlarkDemon; do
  libs=$(env -u LD_LIBRARY_PATH ldd "$prefix/$p")
  ! grep -q "not found" <<<"$libs" || fail "$p misses a library: $(grep 'not found' <<<"$libs")"
  ! grep -q "$build" <<<"$libs" || fail "$p takes a library from the build: $(grep "$build" <<<"$libs")"
  ! readelf -d "$prefix/$p" | grep -E 'R(UN)?PATH' | grep -q "$build" || fail "$p has the build folder in its search path"
done

"$prefix/bin/linkdesk-ctl" --version >"$work/ctl-version.log" 2>&1 || fail "the installed linkdesk-ctl --version failed"
grep -q . "$work/ctl-version.log" || fail "linkdesk-ctl --version printed nothing"

# The installed launcher, run by hand through its link in bin/ and without --verbose, knows
# itself as the installed one: it installs nothing and starts the installed application (which
# then waits for the cable out of sight). With no application beside it, it says so on stderr.
mkdir -p -m 700 "$work/run" && mkdir -p "$work/home"
dbus-daemon --session --nofork --nopidfile --print-address=1 >"$work/bus" 2>/dev/null & pids+=($!)
within 20 test -s "$work/bus" || fail "no bus"
app_exe=$lib/MacSorvel.app/MacSorvel
installed_apps() { session_pids "$app_exe" "$work/run"; }
shell() {
  env -u LINKDESK_VERBOSE XDG_RUNTIME_DIR="$work/run" HOME="$work/home" XDG_CONFIG_HOME="$work/config" \
    QT_QPA_PLATFORM=offscreen DBUS_SESSION_BUS_ADDRESS="$(head -n1 "$work/bus")" \
    LINKDESK_CABLE_SOCKET="$work/no-cable.sock" "$prefix/bin/MacSorvelShell" >"$work/shell.out" 2>"$work/shell.err"
}
mv "$lib/MacSorvel.app" "$lib/MacSorvel.app.away"
shell || fail "the installed launcher ended with $?"
grep -q "No application" "$work/shell.err" || fail "the launcher did not say it had nothing to start: $(cat "$work/shell.err")"
mv "$lib/MacSorvel.app.away" "$lib/MacSorvel.app"
shell || fail "the installed launcher ended with $?"
within 20 eval '[ -n "$(installed_apps)" ]' || fail "the installed launcher started no application: $(cat "$work/shell.err")"
app_pid=$(installed_apps)
tr '\0' ' ' <"/proc/$app_pid/cmdline" | grep -q -- "-LaunchByShell" || fail "the application was not started as the launcher starts it"
[ ! -e "$work/home/Applications" ] || fail "the installed launcher installed a copy"
# Up (its name on the bus), then asked to end as a session ends it.
within 60 env DBUS_SESSION_BUS_ADDRESS="$(head -n1 "$work/bus")" busctl --user status com.linkdesk.MacSorvel ||
  fail "the installed application took no name on the bus"
kill "$app_pid"
within 60 eval '[ -z "$(installed_apps)" ]' || fail "the installed application did not end"

# The installed daemon, started through its link in bin/: it finds its Info.plist in the
# bundle, announces itself and, without a display, ends with 0.
export XDG_CONFIG_HOME=$work/config TMPDIR=$work/tmp LINKDESK_CABLE_SOCKET=$work/no-cable.sock LINKDESK_VERBOSE=1
mkdir -p "$TMPDIR"
status=0
env -u DISPLAY timeout 60 dbus-run-session -- "$prefix/bin/WendlarkDemon" --host-name installed >"$work/daemon.log" 2>&1 ||
  status=$?
[ $status -eq 0 ] || fail "the installed daemon ended with $status"
grep -q "WLDaemon is alive" "$work/daemon.log" || fail "the installed daemon did not announce itself"
echo "install passed: $(find "$prefix" -type f | wc -l) files in the bundle layout; the installed daemon and linkdesk-ctl ran"
