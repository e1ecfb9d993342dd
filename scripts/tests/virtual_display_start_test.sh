#!/usr/bin/env bash
# The start of scripts/run's virtual display with an X server that names its
# display before the display takes a client, or names it and is gone: the
# start waits until the display answers, or reports it (display, socket,
# server log) and starts it afresh, and the window manager runs in the end.
# An Xvfb on PATH of this test stands in for the real one and misbehaves once.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
for tool in Xvfb openbox xdpyinfo xprop; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
done
real_xvfb="$(command -v Xvfb)"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

mkdir "$scratch/bin"
cat >"$scratch/bin/Xvfb" <<'FAKE'
#!/usr/bin/env bash
# FAKE_XVFB_MODE late: names a display and starts serving it 1.5 s later;
# gone: names a display and ends at once, the first time only.
calls=$(( $(cat "$FAKE_XVFB_DIR/calls" 2>/dev/null || echo 0) + 1 ))
echo "$calls" >"$FAKE_XVFB_DIR/calls"
fd="" args=()
while [ $# -gt 0 ]; do
  case "$1" in
    -displayfd) fd="$2"; shift 2 ;;
    *) args+=("$1"); shift ;;
  esac
done
free_display() {
  local n
  for n in $(shuf -i 300-999 -n 50); do
    [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] || grep -q "/tmp/.X11-unix/X$n\$" /proc/net/unix ||
      { echo "$n"; return 0; }
  done
  return 1
}
case "$FAKE_XVFB_MODE:$calls" in
  late:1)
    n="$(free_display)"
    echo "$n" >&"$fd"
    sleep 1.5
    exec "$FAKE_XVFB_REAL" ":$n" "${args[@]}" ;;
  gone:1)
    echo "$(free_display)" >&"$fd"
    echo "fake Xvfb: gone" >&2
    exit 1 ;;
  *) exec "$FAKE_XVFB_REAL" -displayfd "$fd" "${args[@]}" ;;
esac
FAKE
chmod +x "$scratch/bin/Xvfb"
export PATH="$scratch/bin:$PATH" FAKE_XVFB_REAL="$real_xvfb"

# mode, starts of the X server expected, a text the report must hold ("" for none)
cases=(
  "late 1 "
  "gone 2 fake Xvfb: gone"
)
for row in "${cases[@]}"; do
  read -r mode starts report <<<"$row"
  export FAKE_XVFB_MODE="$mode" FAKE_XVFB_DIR="$scratch/$mode"
  mkdir "$FAKE_XVFB_DIR"
  status=0
  (
    source "$here/../virtual-display.sh"
    trap stop_virtual_display EXIT
    start_virtual_display novnc 2>"$FAKE_XVFB_DIR/err" || exit 1
    DISPLAY="$VD_DISPLAY" xprop -root _NET_SUPPORTING_WM_CHECK | grep -q 'window id' || exit 2
    echo "${vd_pids[@]}" >"$FAKE_XVFB_DIR/pids"
  ) || status=$?
  err="$(cat "$FAKE_XVFB_DIR/err")"
  [ "$status" -eq 0 ] || fail "$mode: the start failed (status $status): $err"
  [ "$(cat "$FAKE_XVFB_DIR/calls")" -eq "$starts" ] ||
    fail "$mode: $(cat "$FAKE_XVFB_DIR/calls") starts of the X server, not $starts: $err"
  if [ -n "$report" ]; then
    for text in "$report" "Display :" "Its socket:" "Starting the virtual display again."; do
      grep -qF "$text" <<<"$err" || fail "$mode: the report lacks \"$text\": $err"
    done
  fi
  read -ra pids <"$FAKE_XVFB_DIR/pids"
  for pid in "${pids[@]}"; do
    ! kill -0 "$pid" 2>/dev/null || fail "$mode: process $pid still runs after the stop"
  done
  echo "$mode: started after $starts start(s) of the X server"
done
echo "PASS"
