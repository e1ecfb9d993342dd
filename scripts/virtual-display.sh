# The virtual display of scripts/run, for a machine without a display: Xvfb
# with a small window manager (openbox), so that windows have title bars to
# move and close them by, served over VNC on the loopback address only with a
# password made for this run.
# shellcheck shell=bash

VD_TMP=""
VD_DISPLAY=""     # ":N" once started
VD_PORT=""        # the VNC port
VD_PASSWORD=""
vd_pids=()

# What is known of a display that refuses its clients: its name, its
# server's log and state, and its socket.
vd_report_display() {
  local xvfb="$1" number="${VD_DISPLAY#:}"
  {
    echo "Display $VD_DISPLAY, Xvfb (pid $xvfb) $(kill -0 "$xvfb" 2>/dev/null && echo running || echo ended)."
    echo "Its socket: $(ls -l "/tmp/.X11-unix/X$number" 2>&1)"
    echo "Listening on it: $({ grep -c "/tmp/.X11-unix/X$number\$" /proc/net/unix 2>/dev/null || true; }) socket(s)"
    echo "Xvfb's log:"
    cat "$VD_TMP/xvfb.log"
  } >&2
}

# One try of the display and its window manager. Status 2: the display was
# named but did not take a client, worth another try.
vd_start_display_and_wm() {
  VD_TMP="$(mktemp -d)"
  # -noreset: the display keeps going when its last client leaves (the
  # check below is one, and the window manager comes after it).
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3>"$VD_TMP/display" >"$VD_TMP/xvfb.log" 2>&1 &
  local xvfb=$!
  vd_pids=("$xvfb")
  local _
  for _ in $(seq 1 100); do
    [ -s "$VD_TMP/display" ] && break
    kill -0 "$xvfb" 2>/dev/null || break
    sleep 0.1
  done
  if [ ! -s "$VD_TMP/display" ]; then
    echo "The virtual display (Xvfb) did not start:" >&2
    cat "$VD_TMP/xvfb.log" >&2
    return 1
  fi
  VD_DISPLAY=":$(head -n 1 "$VD_TMP/display")"

  # Named is not yet reachable: wait until the display answers a client.
  for _ in $(seq 1 100); do
    xdpyinfo -display "$VD_DISPLAY" >/dev/null 2>&1 && break
    kill -0 "$xvfb" 2>/dev/null || break
    sleep 0.1
  done
  if ! xdpyinfo -display "$VD_DISPLAY" >/dev/null 2>&1; then
    echo "The virtual display $VD_DISPLAY does not take a client:" >&2
    vd_report_display "$xvfb"
    return 2
  fi

  # The window manager; it announces itself on the root window once it runs.
  DISPLAY="$VD_DISPLAY" openbox --sm-disable >"$VD_TMP/wm.log" 2>&1 </dev/null &
  local wm=$!
  vd_pids=("$wm" "${vd_pids[@]}")
  for _ in $(seq 1 100); do
    DISPLAY="$VD_DISPLAY" xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
    kill -0 "$wm" 2>/dev/null || break
    sleep 0.1
  done
  if ! DISPLAY="$VD_DISPLAY" xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; then
    echo "The window manager (openbox) did not start:" >&2
    cat "$VD_TMP/wm.log" >&2
    if grep -q 'Failed to open the display' "$VD_TMP/wm.log"; then
      vd_report_display "$xvfb"
      return 2
    fi
    return 1
  fi
}

# Starts the display, its window manager and (unless "novnc" is given) the
# VNC server; returns non-zero with the reason on standard error when one of
# them does not start. A display that is named but refuses its clients (seen
# now and then when several start at once) is reported and started afresh, up
# to three times.
start_virtual_display() {
  local attempt status _
  for attempt in 1 2 3; do
    status=0
    vd_start_display_and_wm || status=$?
    [ "$status" -eq 0 ] && break
    stop_virtual_display
    [ "$status" -eq 2 ] || return 1
    if [ "$attempt" -lt 3 ]; then echo "Starting the virtual display again." >&2; fi
  done
  [ "$status" -eq 0 ] || return 1

  [ "${1:-}" = novnc ] && return 0
  VD_PASSWORD="$(od -An -N4 -tx1 /dev/urandom | tr -d ' \n')"
  (umask 077 && printf '%s\n' "$VD_PASSWORD" >"$VD_TMP/vncpass")
  x11vnc -display "$VD_DISPLAY" -localhost -autoport 5900 -forever -shared -quiet \
    -passwdfile "rm:$VD_TMP/vncpass" >"$VD_TMP/vnc.out" 2>"$VD_TMP/vnc.log" </dev/null &
  local vnc=$!
  vd_pids=("$vnc" "${vd_pids[@]}")
  for _ in $(seq 1 100); do
    VD_PORT="$(sed -n 's/^PORT=//p' "$VD_TMP/vnc.out" | head -n 1)"
    [ -n "$VD_PORT" ] && break
    kill -0 "$vnc" 2>/dev/null || break
    sleep 0.1
  done
  if [ -z "$VD_PORT" ]; then
    echo "The VNC server (x11vnc) did not start:" >&2
    cat "$VD_TMP/vnc.log" >&2
    return 1
  fi
}

# Stops what start_virtual_display started, the display last.
stop_virtual_display() {
  local pid
  for pid in "${vd_pids[@]}"; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  vd_pids=()
  [ -z "$VD_TMP" ] || rm -rf "$VD_TMP"
  VD_TMP=""
}

# Runs a program and waits for its end, with its exit status as the result.
# A TERM, INT or HUP to this script is passed on to the program as a TERM,
# which closes it as its close box would; the script still waits for it.
run_forwarding_signals() {
  "$@" &
  local pid=$!
  trap 'kill -TERM "$pid" 2>/dev/null || true' TERM INT HUP
  local status=0
  while :; do
    status=0
    wait "$pid" || status=$?
    # A wait cut short by a signal returns while the program still runs.
    kill -0 "$pid" 2>/dev/null || break
  done
  # It may have ended just after such a wait: its own status is kept.
  if [ "$status" -gt 128 ]; then
    status=0
    wait "$pid" || status=$?
  fi
  trap - TERM INT HUP
  return "$status"
}
