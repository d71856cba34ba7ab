#!/usr/bin/env bash
# Starts the built app on the current display, with the local stand-in backend on
# localhost:8787 (the API URL of development builds) while it runs.
set -euo pipefail
cd "$(dirname "$0")/.."

APP=build/app/tamberlo
PORT=8787
standin_pid=

stop_standin() {
  if [ -n "$standin_pid" ]; then
    kill -TERM "$standin_pid" 2>/dev/null || true
    wait "$standin_pid" 2>/dev/null || true
    standin_pid=
  fi
}
trap stop_standin EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

if [ -z "${DISPLAY:-}" ]; then
  echo "run-app: DISPLAY is not set; Tamberlo needs an X11 display (or XWayland)" >&2
  exit 1
fi

if [ -f standin/server.mjs ]; then
  node standin/server.mjs --port "$PORT" &
  standin_pid=$!
  deadline=$((SECONDS + 15))
  until (exec 3<>"/dev/tcp/127.0.0.1/$PORT") 2>/dev/null; do
    if ! kill -0 "$standin_pid" 2>/dev/null; then
      echo "run-app: the stand-in backend did not start (is port $PORT taken?)" >&2
      standin_pid=
      exit 1
    fi
    if [ "$SECONDS" -ge "$deadline" ]; then echo "run-app: the stand-in backend did not answer" >&2; exit 1; fi
    sleep 0.1
  done
fi

rc=0
"$APP" "$@" || rc=$?
exit "$rc"
