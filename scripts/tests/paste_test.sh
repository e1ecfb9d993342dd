#!/usr/bin/env bash
# A paste into the memo of the bench test program in the virtual display of
# scripts/run, as a user does it: first with nothing copied in the X session
# (Ctrl+V, Shift+Insert and a middle click, which take the clipboard and the
# selection while nobody owns them), then with text copied by another program.
# The program stays up, the empty pastes add nothing, copied text arrives.
#   paste_test.sh PROGRAM PROBESIM_LIBRARY
set -euo pipefail
program="$1"
probesim="$2"
here="$(cd "$(dirname "$0")" && pwd)"
for tool in Xvfb openbox xdpyinfo xprop wmctrl xdotool xclip; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
done
source "$here/display_session.sh"

scratch="$(mktemp -d)"
pid="" helpers=()
cleanup() {
  local p
  for p in $pid "${helpers[@]}"; do kill -9 "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done
  stop_virtual_display
  rm -rf "$scratch"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

start_display_session novnc
printf '[Configuration]\r\nUserName=Ann Lee\r\n' >"$TESSAVOX_APP_DIR/USBTessavoxTest.ini"
# Fails, with the program's exit status, unless it still runs (a crash comes
# at once as the program takes the event; a later one shows at the next
# reading of the memo, which the program must answer).
alive() {
  sleep 0.3
  kill -0 "$pid" 2>/dev/null && return 0
  local status=0
  wait "$pid" || status=$?
  pid=""
  fail "$1 ended the program with status $status"
}
# The memo's whole text, through the program's own copy (Ctrl+A, Ctrl+C).
memo_text() {
  xdotool key --clearmodifiers ctrl+a ctrl+c ctrl+End
  timeout 10 xclip -o -selection clipboard
}
# xclip owns the selection $1 (clipboard or primary) with the text $2.
offer() {
  printf '%s' "$2" | xclip -quiet -i -selection "$1" >/dev/null 2>&1 &
  helpers+=($!)
  local _
  for _ in $(seq 1 50); do [ "$(timeout 5 xclip -o -selection "$1" 2>/dev/null)" = "$2" ] && return 0; sleep 0.1; done
  fail "xclip does not offer \"$2\" as the $1"
}

# Nothing owns the clipboard or the selection of a fresh display.
for selection in clipboard primary; do
  ! timeout 5 xclip -o -selection "$selection" >/dev/null 2>&1 || fail "the $selection of a fresh display holds data"
done

"$program" &
pid=$!
login="$(window_titled "USB Tessavox Test Program Login")" || fail "no login box"
xdotool windowactivate --sync "$login"
xdotool key --clearmodifiers Return
main="$(window_titled "USB Tessavox Test  v")" || fail "no main window"
xdotool windowactivate --sync "$main"
eval "$(xdotool getwindowgeometry --shell "$main")"  # WIDTH, HEIGHT
# The memo fills the middle of the Functional Test page.
xdotool mousemove --window "$main" $((WIDTH / 2)) $((HEIGHT / 2)) click 1
xdotool type --delay 20 "typed"

# 1. Nothing copied.
xdotool key --clearmodifiers ctrl+v
alive "Ctrl+V with nothing copied"
xdotool key --clearmodifiers shift+Insert
alive "Shift+Insert with nothing copied"
xdotool click 2
alive "a middle click with nothing selected"
text="$(memo_text)" || { alive "a paste with nothing copied"; fail "no text from the memo"; }
[ "$text" = "typed" ] || fail "the empty pastes changed the memo to: $text"

# 2. Text copied by another program.
offer clipboard " and pasted"
xdotool key --clearmodifiers ctrl+v
alive "Ctrl+V with text copied"
offer clipboard " shifted"
xdotool key --clearmodifiers shift+Insert
alive "Shift+Insert with text copied"
text="$(memo_text)" || { alive "a paste of copied text"; fail "no text from the memo"; }
[ "$text" = "typed and pasted shifted" ] || fail "the memo holds \"$text\", not the pasted text"
offer primary " middle"
xdotool mousemove --window "$main" $((WIDTH / 2)) $((HEIGHT / 2)) click 2
alive "a middle click with text selected"
text="$(memo_text)" || { alive "a paste of copied text"; fail "no text from the memo"; }
case "$text" in *" middle"*) ;; *) fail "the middle click did not paste the selection: $text" ;; esac

wmctrl -i -c "$main"
for _ in $(seq 1 300); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
status=0
wait "$pid" || status=$?
pid=""
[ "$status" -eq 0 ] || fail "the program ended with status $status"
echo "PASS"
