#!/usr/bin/env bash
# Starts the built app on the current display, with the local stand-in backend on
# localhost:8787 (the API URL of development builds) while it runs.
#
#   scripts/run-app.sh [app arguments...]
#   scripts/run-app.sh --check-port     only checks that the stand-in's port is free (make run does this
#                                       before it builds, so a taken port stops it before anything starts)
set -euo pipefail
cd "$(dirname "$0")/.."

APP=build/app/tamberlo
PORT=8787
standin_pid=
standin_out=

stop_standin() {
  if [ -n "$standin_pid" ]; then
    kill -TERM "$standin_pid" 2>/dev/null || true
    wait "$standin_pid" 2>/dev/null || true
    standin_pid=
  fi
  if [ -n "$standin_out" ]; then rm -f "$standin_out"; fi
}
trap stop_standin EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# What listens on a loopback TCP port: "name (pid N)" when ss can tell, "another program" when it cannot
# (a process of another user), nothing when the port is free.
port_holder() {
  local port=$1 line holder
  if command -v ss >/dev/null 2>&1; then
    line=$(ss -Hltnp "( sport = :$port )" 2>/dev/null | head -n1 || true)
    if [ -n "$line" ]; then
      holder=$(sed -n 's/.*users:(("\([^"]*\)",pid=\([0-9]*\).*/\1 (pid \2)/p' <<<"$line")
      echo "${holder:-another program}"
      return
    fi
  fi
  for host in 127.0.0.1 ::1; do
    if (exec 3<>"/dev/tcp/$host/$port") 2>/dev/null; then
      echo "another program"
      return
    fi
  done
}

check_port() {
  local holder
  holder=$(port_holder "$PORT")
  if [ -n "$holder" ]; then
    echo "run-app: port $PORT is already in use by $holder; the stand-in backend needs it." >&2
    echo "run-app: stop that program (or free the port) and run make run again. Nothing was started." >&2
    return 1
  fi
}

if [ "${1:-}" = "--check-port" ]; then
  check_port
  exit
fi

if [ -z "${DISPLAY:-}" ]; then
  echo "run-app: DISPLAY is not set; Tamberlo needs an X11 display (or XWayland)" >&2
  exit 1
fi

if [ -f standin/server.mjs ]; then
  check_port
  standin_out=$(mktemp)
  node standin/server.mjs --port "$PORT" >"$standin_out" &
  standin_pid=$!
  # Ready once it says so on its start line: a port that merely accepts connections may be someone else's.
  deadline=$((SECONDS + 15))
  until grep -q '"listening"' "$standin_out"; do
    if ! kill -0 "$standin_pid" 2>/dev/null; then
      wait "$standin_pid" 2>/dev/null || true
      standin_pid=
      echo "run-app: the stand-in backend did not start (see its message above); Tamberlo was not started" >&2
      exit 1
    fi
    if [ "$SECONDS" -ge "$deadline" ]; then echo "run-app: the stand-in backend did not answer" >&2; exit 1; fi
    sleep 0.1
  done
  cat "$standin_out"
fi

rc=0
"$APP" "$@" || rc=$?
exit "$rc"
