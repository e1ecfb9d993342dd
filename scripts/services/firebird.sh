# Firebird server for the database tests.
# shellcheck shell=bash
#
# Sourced by scripts/test after the build. The server of the tests runs from a
# private root folder below a temporary folder: its own firebird.conf, a copy
# of the security database with a fresh random SYSDBA password, its own lock
# folder and its own log. It listens on a free port of the loopback address
# only. The embedded engine of the tests (empty server name) reads the same
# private root, with a lock folder of its own. The system's Firebird is left
# exactly as it was: its service is neither stopped nor started, and its
# configuration, security database, lock folder (/tmp/firebird) and log
# (/var/log/firebird) are not written.
#
# How the private root works: FIREBIRD names the folder that the server and
# the client library read firebird.conf, plugins.conf and databases.conf from;
# FIREBIRD_BOOT_BUILD=1 makes every other folder (plugins, intl, messages, log,
# security database) relative to it as well, instead of Debian's fixed paths.
# The plugins and the intl module are copied in, not linked: Firebird refuses a
# plugin whose real path differs from the path it loaded it by.
#
# Exports for the tests (skipped when TESSAVOX_FB_SERVER is not set):
#   TESSAVOX_FB_SERVER    127.0.0.1/<port>: Firebird's host/port form, so that
#                         "$TESSAVOX_FB_SERVER:/path/db.fdb" names a database and
#                         "$TESSAVOX_FB_SERVER:" the service manager
#   TESSAVOX_FB_PORT      <port> alone
#   TESSAVOX_FB_USER      SYSDBA
#   TESSAVOX_FB_PASSWORD  the random password of this run
#   FIREBIRD, FIREBIRD_BOOT_BUILD, FIREBIRD_LOCK
#                         the private root and a private lock folder for the
#                         embedded engine and the tools (isql-fb, gbak, fbstat)
#                         that the tests run
# The stop function is appended to the caller's array cleanup_hooks; it stops
# exactly the process started here and removes the private folder.

TESSAVOX_FB_PID=""
TESSAVOX_FB_ROOT=""

tessavox_fb_port_open() {
  (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null
}

# A port that nothing listens on now (the kernel picks it).
tessavox_fb_free_port() {
  /usr/bin/python3 -c 'import socket
s = socket.socket()
s.bind(("127.0.0.1", 0))
print(s.getsockname()[1])
s.close()'
}

tessavox_fb_stop() {
  local pid="$TESSAVOX_FB_PID"
  TESSAVOX_FB_PID=""
  if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then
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
  fi
  if [ -n "$TESSAVOX_FB_ROOT" ]; then
    rm -rf "$TESSAVOX_FB_ROOT"
    TESSAVOX_FB_ROOT=""
  fi
}

tessavox_fb_start() {
  local system=/usr/lib/x86_64-linux-gnu/firebird/3.0
  local secdb=/var/lib/firebird/3.0/system/security3.fdb
  local server=/usr/sbin/firebird

  if [ ! -x "$server" ] || [ ! -d "$system/plugins" ] || [ ! -f "$secdb" ]; then
    echo "firebird.sh: Firebird 3 server is not installed (firebird3.0-server)" >&2
    return 1
  fi
  # As root the server runs as user firebird; otherwise as the calling user,
  # who must be able to read the security database to copy it.
  local as=()
  if [ "$(id -u)" -eq 0 ]; then
    as=(setpriv --reuid=firebird --regid=firebird --init-groups)
  elif [ ! -r "$secdb" ]; then
    echo "firebird.sh: cannot read $secdb; no Firebird server started, server tests will be skipped" >&2
    return 0
  fi

  local root
  root="$(mktemp -d "${TMPDIR:-/tmp}/tessavox-firebird-XXXXXX")"
  TESSAVOX_FB_ROOT="$root"
  cleanup_hooks+=(tessavox_fb_stop)
  cp -rL "$system/plugins" "$system/intl" "$root/"
  ln -s "$system/firebird.msg" "$root/firebird.msg"
  cp /etc/firebird/3.0/plugins.conf "$root/plugins.conf"
  cp "$secdb" "$root/security3.fdb"
  chmod 0600 "$root/security3.fdb"
  mkdir "$root/lock" "$root/embedded-lock"
  printf 'security.db = %s/security3.fdb\n' "$root" >"$root/databases.conf"
  # One log for the server and the embedded engine of the tests.
  : >"$root/firebird3.0.log"
  chmod 0660 "$root/firebird3.0.log"
  if [ "$(id -u)" -eq 0 ]; then
    chown -R firebird:firebird "$root"
    chmod 0755 "$root"
    chmod 0700 "$root/lock"
  fi
  # The embedded engine of the tests runs as the caller.
  chown "$(id -u):$(id -g)" "$root/embedded-lock"
  chmod 0700 "$root/embedded-lock"

  local env=(env FIREBIRD="$root" FIREBIRD_BOOT_BUILD=1 FIREBIRD_LOCK="$root/lock")

  # A new SYSDBA password for this run, set through the embedded engine in the
  # private root (never on a command line).
  local password
  password="$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')"
  printf 'RemoteBindAddress = 127.0.0.1\nSecurityDatabase = %s/security3.fdb\n' "$root" >"$root/firebird.conf"
  if ! printf "create or alter user SYSDBA password '%s';\ncommit;\n" "$password" |
      (cd "$root" && "${as[@]}" "${env[@]}" isql-fb -q -b -user SYSDBA "$root/security3.fdb" >/dev/null); then
    echo "firebird.sh: could not set the SYSDBA password in the private security database" >&2
    tessavox_fb_stop
    return 1
  fi

  # A free port; another process may take it between the look-up and the
  # server's start, so try a few.
  local port="" attempt i
  for attempt in 1 2 3 4 5; do
    port="$(tessavox_fb_free_port)"
    {
      echo "RemoteBindAddress = 127.0.0.1"
      echo "RemoteServicePort = $port"
      echo "SecurityDatabase = $root/security3.fdb"
    } >"$root/firebird.conf"
    (cd "$root" && exec "${as[@]}" "${env[@]}" "$server" </dev/null >>"$root/server.out" 2>&1) &
    TESSAVOX_FB_PID=$!
    for i in $(seq 1 200); do
      kill -0 "$TESSAVOX_FB_PID" 2>/dev/null || break
      tessavox_fb_port_open "$port" && break
      sleep 0.1
    done
    if kill -0 "$TESSAVOX_FB_PID" 2>/dev/null && tessavox_fb_port_open "$port"; then
      break
    fi
    echo "firebird.sh: the server did not start on port $port (attempt $attempt)" >&2
    kill -KILL "$TESSAVOX_FB_PID" 2>/dev/null || true
    wait "$TESSAVOX_FB_PID" 2>/dev/null || true
    TESSAVOX_FB_PID=""
    port=""
  done
  if [ -z "$port" ]; then
    cat "$root/server.out" "$root"/*.log 2>/dev/null >&2 || true
    tessavox_fb_stop
    return 1
  fi

  export TESSAVOX_FB_SERVER="127.0.0.1/$port"
  export TESSAVOX_FB_PORT="$port"
  export TESSAVOX_FB_USER=SYSDBA
  export TESSAVOX_FB_PASSWORD="$password"
  export FIREBIRD="$root"
  export FIREBIRD_BOOT_BUILD=1
  export FIREBIRD_LOCK="$root/embedded-lock"
  echo "Firebird server started (pid $TESSAVOX_FB_PID) on 127.0.0.1:$port from $root"
}

tessavox_fb_start
