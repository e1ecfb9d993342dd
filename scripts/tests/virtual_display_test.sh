#!/usr/bin/env bash
# The virtual display of scripts/run, driven as a VNC user would: the bench
# test program without a board (every button disabled, Close included) in
# it, its login box and main window closed by the window manager's close
# (what a title bar's close button sends); then a TERM to a runner of the
# program reaches the program, which ends through its close.
#   virtual_display_test.sh PROGRAM PROBESIM_LIBRARY
set -euo pipefail
program="$1"
probesim="$2"
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/display_session.sh"

scratch="$(mktemp -d)"
cleanup() {
  stop_virtual_display
  rm -rf "$scratch"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

start_display_session
ended_within() {  # pid, tenths of a second
  local _
  for _ in $(seq 1 "$2"); do kill -0 "$1" 2>/dev/null || return 0; sleep 0.1; done
  return 1
}

# 1. Closed by the window manager, as by the close button of a title bar.
printf '[Configuration]\r\nUserName=Ann Lee\r\n' >"$TESSAVOX_APP_DIR/USBTessavoxTest.ini"
"$program" &
pid=$!
login="$(window_titled "USB Tessavox Test Program Login")" || fail "no login box"
# The window manager may list the window a moment before it gives it its frame.
for _ in $(seq 1 50); do
  extents="$(xprop -id "$login" _NET_FRAME_EXTENTS)"
  top="$(echo "$extents" | awk -F', ' '{ print $3 }')"
  [ "${top:-0}" -gt 0 ] 2>/dev/null && break
  sleep 0.1
done
[ "${top:-0}" -gt 0 ] 2>/dev/null || fail "the login box has no title bar: $extents"
wmctrl -i -c "$login"
main="$(window_titled "USB Tessavox Test  v")" || fail "no main window"
wmctrl -i -c "$main"
ended_within "$pid" 300 || { kill -9 "$pid"; fail "the close of the window manager did not end the program"; }
status=0
wait "$pid" || status=$?
[ "$status" -eq 0 ] || fail "the program ended with status $status"
grep -q "User = Ann Lee" "$TESSAVOX_APP_DIR/USBTessavoxTest.Log" || fail "no user line in the log"

# 2. A TERM to the runner of scripts/run goes on to the program at once.
rm -f "$TESSAVOX_APP_DIR/USBTessavoxTest.ini"
printf '[Configuration]\r\nUserName = "Bo Ek"\r\n' >"$TESSAVOX_APP_DIR/USBTessavoxTest.ini"
bash -c 'source "$1"; shift; run_forwarding_signals "$@"' runner "$here/../virtual-display.sh" "$program" &
runner=$!
window_titled "USB Tessavox Test Program Login" >/dev/null || fail "no login box under the runner"
kill -TERM "$runner"
ended_within "$runner" 300 || { kill -9 "$runner"; fail "the runner did not pass the TERM on"; }
status=0
wait "$runner" || status=$?
[ "$status" -eq 0 ] || fail "the runner ended with status $status"
grep -q $'^UserName=Bo Ek\r$' "$TESSAVOX_APP_DIR/USBTessavoxTest.ini" ||
  fail "the close did not store the name: $(cat "$TESSAVOX_APP_DIR/USBTessavoxTest.ini")"
echo "PASS"
