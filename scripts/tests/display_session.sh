# Shared by the script tests that drive the bench test program in the virtual
# display of scripts/run: the display started, the program's environment
# (run files in "$scratch/app", the simulated interface without a board), and
# the managed windows found by title. Needs $scratch, $probesim and fail().
# shellcheck shell=bash
source "$(dirname "${BASH_SOURCE[0]}")/../virtual-display.sh"

# Starts the display (arguments as start_virtual_display) and points the
# program at it.
start_display_session() {
  start_virtual_display "$@" || fail "the virtual display did not start"
  export DISPLAY="$VD_DISPLAY"
  unset QT_QPA_PLATFORM WAYLAND_DISPLAY
  export TESSAVOX_APP_DIR="$scratch/app"
  export TESSAVOX_FTD2XX_LIBRARY="$probesim"
  export PROBESIM_CONFIG="$scratch/probesim.conf"
  mkdir -p "$TESSAVOX_APP_DIR"
  printf 'device.count = 0\n' >"$PROBESIM_CONFIG"
}

# The id of the managed window whose title starts with $1, once it is there.
window_titled() {
  local _ id
  for _ in $(seq 1 300); do
    id="$(wmctrl -l | awk -v t="$1" '{ title = $0; sub(/^[^ ]+ +[^ ]+ +[^ ]+ /, "", title) }
                                     index(title, t) == 1 { print $1; exit }')"
    [ -n "$id" ] && { echo "$id"; return 0; }
    sleep 0.1
  done
  return 1
}
