# Firebird server for the database tests.
# shellcheck shell=bash
#
# Sourced by scripts/test (as root, after the build). It gives SYSDBA a fresh
# random password, starts /usr/sbin/firebird as user firebird listening on the
# loopback address only, waits for port 3050 and exports for the tests:
#   TESSAVOX_FB_SERVER=127.0.0.1  TESSAVOX_FB_USER=SYSDBA  TESSAVOX_FB_PASSWORD=<password>
# The stop function is appended to the caller's array cleanup_hooks; it stops
# exactly the process started here. Tests that need the server skip when
# TESSAVOX_FB_SERVER is not set; the embedded engine (empty server name) needs
# none of this.

TESSAVOX_FB_PID=""
TESSAVOX_FB_LOG="${TMPDIR:-/tmp}/tessavox-firebird-$$.log"

tessavox_fb_port_open() {
  (exec 3<>/dev/tcp/127.0.0.1/3050) 2>/dev/null
}

tessavox_fb_stop() {
  local pid="$TESSAVOX_FB_PID"
  [ -n "$pid" ] || return 0
  TESSAVOX_FB_PID=""
  kill -0 "$pid" 2>/dev/null || return 0
  kill -TERM "$pid" 2>/dev/null || true
  local i
  for i in $(seq 1 100); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "$pid" 2>/dev/null; then
    echo "firebird ($pid) did not stop; killing it" >&2
    kill -KILL "$pid" 2>/dev/null || true
  fi
  wait "$pid" 2>/dev/null || true
  rm -f "$TESSAVOX_FB_LOG"
}

tessavox_fb_start() {
  local conf=/etc/firebird/3.0/firebird.conf
  local secdb=/var/lib/firebird/3.0/system/security3.fdb
  local server=/usr/sbin/firebird

  if [ "$(id -u)" -ne 0 ]; then
    echo "firebird.sh: not root, no Firebird server started; server tests will be skipped" >&2
    return 0
  fi
  if [ ! -x "$server" ] || [ ! -f "$conf" ] || [ ! -f "$secdb" ]; then
    echo "firebird.sh: Firebird 3 server is not installed (firebird3.0-server)" >&2
    return 1
  fi
  if tessavox_fb_port_open && [ -x /etc/init.d/firebird3.0 ]; then
    # The package's own service (started by apt on a machine that allows it)
    # holds the port: stop it, the tests need a server with a known password.
    /etc/init.d/firebird3.0 stop >/dev/null 2>&1 || true
    local i
    for i in $(seq 1 50); do tessavox_fb_port_open || break; sleep 0.1; done
  fi
  if tessavox_fb_port_open; then
    echo "firebird.sh: port 3050 is already in use; stop the other server first" >&2
    return 1
  fi

  # Listen on the loopback address only.
  if grep -Eq '^[[:space:]]*RemoteBindAddress[[:space:]]*=' "$conf"; then
    sed -i -E 's/^[[:space:]]*RemoteBindAddress[[:space:]]*=.*/RemoteBindAddress = 127.0.0.1/' "$conf"
  else
    printf '\nRemoteBindAddress = 127.0.0.1\n' >>"$conf"
  fi

  # Lock folder shared by the server and the embedded engine of the tests.
  mkdir -p /tmp/firebird
  chown firebird:firebird /tmp/firebird
  chmod 0770 /tmp/firebird

  # A new SYSDBA password for this run, set through the embedded engine.
  local password
  password="$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')"
  if ! printf "create or alter user SYSDBA password '%s';\ncommit;\n" "$password" |
      isql-fb -q -b -user SYSDBA "$secdb" >/dev/null; then
    echo "firebird.sh: could not set the SYSDBA password" >&2
    return 1
  fi

  : >"$TESSAVOX_FB_LOG"
  setpriv --reuid=firebird --regid=firebird --init-groups "$server" </dev/null >>"$TESSAVOX_FB_LOG" 2>&1 &
  TESSAVOX_FB_PID=$!
  cleanup_hooks+=(tessavox_fb_stop)

  local i
  for i in $(seq 1 200); do
    if ! kill -0 "$TESSAVOX_FB_PID" 2>/dev/null; then
      echo "firebird.sh: the server ended at start-up:" >&2
      cat "$TESSAVOX_FB_LOG" >&2
      TESSAVOX_FB_PID=""
      return 1
    fi
    tessavox_fb_port_open && break
    sleep 0.1
  done
  if ! tessavox_fb_port_open; then
    echo "firebird.sh: the server does not answer on port 3050" >&2
    tessavox_fb_stop
    return 1
  fi

  # The loopback address itself: no name look-up needed.
  export TESSAVOX_FB_SERVER=127.0.0.1
  export TESSAVOX_FB_USER=SYSDBA
  export TESSAVOX_FB_PASSWORD="$password"
  echo "Firebird server started (pid $TESSAVOX_FB_PID) on 127.0.0.1:3050"
}

tessavox_fb_start
