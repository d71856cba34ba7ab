#!/usr/bin/env bash
# Runs a command inside a private desktop session: Xvfb (1920x1080x24) with openbox as the
# window manager, PulseAudio with a null sink whose monitor is the default source, a D-Bus
# session bus and, when TEST_SESSION_NOTIFICATIONS=1, dunst as the notification service.
# HOME and the XDG folders point into a temporary folder so that nothing the command does
# touches the real user's data. Every daemon is ended by its pid when the command ends.
#
#   scripts/test-session.sh CMD [ARGS...]     exit status: the command's
set -euo pipefail

if [ $# -eq 0 ]; then
  echo "usage: $0 CMD [ARGS...]" >&2
  exit 2
fi

SESSION_DIR=$(mktemp -d "${TMPDIR:-/tmp}/tamberlo-session.XXXXXX")
chmod 700 "$SESSION_DIR"
daemon_pids=()
cmd_pid=

note() { printf 'test-session: %s\n' "$*" >&2; }

# A daemon that has exited but was not reaped yet (our own children) counts as ended.
running() {
  local state
  state=$(sed 's/.*) //' "/proc/$1/stat" 2>/dev/null | cut -d' ' -f1) || return 1
  [ -n "$state" ] && [ "$state" != Z ]
}

stop_pid() {
  local pid=$1 i
  kill -TERM "$pid" 2>/dev/null || return 0
  for i in $(seq 1 50); do
    running "$pid" || return 0
    sleep 0.05
  done
  note "pid $pid ignored SIGTERM; killing it"
  kill -KILL "$pid" 2>/dev/null || true
}

cleanup() {
  local rc=$?
  trap - EXIT INT TERM HUP
  if [ -n "$cmd_pid" ]; then stop_pid "$cmd_pid"; fi
  local i
  for ((i = ${#daemon_pids[@]} - 1; i >= 0; i--)); do stop_pid "${daemon_pids[i]}"; done
  wait 2>/dev/null || true
  rm -rf "$SESSION_DIR"
  exit "$rc"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

# wait_until SECONDS WHAT CMD...: polls CMD every 50 ms.
wait_until() {
  local limit=$1 what=$2; shift 2
  local deadline=$((SECONDS + limit))
  until "$@" >/dev/null 2>&1; do
    if [ "$SECONDS" -ge "$deadline" ]; then note "$what did not come up within ${limit}s"; return 1; fi
    sleep 0.05
  done
}

# Private home and XDG folders.
export HOME="$SESSION_DIR/home"
export XDG_DATA_HOME="$HOME/.local/share" XDG_CONFIG_HOME="$HOME/.config" XDG_CACHE_HOME="$HOME/.cache"
export XDG_RUNTIME_DIR="$SESSION_DIR/runtime"
mkdir -p "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
unset WAYLAND_DISPLAY SESSION_MANAGER
# No accessibility bus in tests: GTK would otherwise try to start one on the session bus.
export NO_AT_BRIDGE=1

# X server: -displayfd picks a free display number and writes it once it listens.
display_file="$SESSION_DIR/display"
Xvfb -displayfd 3 -noreset -nolisten tcp -screen 0 1920x1080x24 3>"$display_file" \
  >"$SESSION_DIR/xvfb.log" 2>&1 &
daemon_pids+=($!)
wait_until 15 "Xvfb" grep -q '[0-9]' "$display_file" || { cat "$SESSION_DIR/xvfb.log" >&2; exit 1; }
export DISPLAY=":$(tr -dc '0-9' <"$display_file")"

# Window manager; ready once it has set _NET_SUPPORTING_WM_CHECK on the root window.
openbox --sm-disable >"$SESSION_DIR/openbox.log" 2>&1 &
daemon_pids+=($!)
openbox_ready() { xprop -root _NET_SUPPORTING_WM_CHECK | grep -q 'window id'; }
wait_until 15 "openbox" openbox_ready || { cat "$SESSION_DIR/openbox.log" >&2; exit 1; }

# PulseAudio: a null sink "vmic_sink" whose monitor is the default source, so that a test
# feeds the "microphone" with paplay.
export PULSE_SERVER="unix:$XDG_RUNTIME_DIR/pulse/native"
pulseaudio --daemonize=yes --exit-idle-time=-1 --disallow-exit -n \
  --log-target="file:$XDG_RUNTIME_DIR/pa.log" \
  --load="module-native-protocol-unix" \
  --load="module-null-sink sink_name=vmic_sink rate=48000 channels=2" \
  --load="module-always-sink"
wait_until 15 "PulseAudio" test -s "$XDG_RUNTIME_DIR/pulse/pid" || exit 1
daemon_pids+=("$(tr -dc '0-9' <"$XDG_RUNTIME_DIR/pulse/pid")")
wait_until 15 "PulseAudio" pactl info || { cat "$XDG_RUNTIME_DIR/pa.log" >&2; exit 1; }
pactl set-default-sink vmic_sink
pactl set-default-source vmic_sink.monitor

# D-Bus session bus on a socket of our own. It activates no services: whatever a test needs
# on the bus it starts itself (dunst below), and nothing is left running that we did not start
# (WebKit would otherwise have the accessibility bus launched).
bus_socket="$XDG_RUNTIME_DIR/bus"
bus_config="$SESSION_DIR/session-bus.conf"
cat >"$bus_config" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=$bus_socket</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF
bus_pid=$(dbus-daemon --config-file="$bus_config" --fork --print-pid)
daemon_pids+=("$bus_pid")
export DBUS_SESSION_BUS_ADDRESS="unix:path=$bus_socket"
wait_until 15 "dbus-daemon" dbus-send --session --dest=org.freedesktop.DBus --print-reply \
  /org/freedesktop/DBus org.freedesktop.DBus.GetId || exit 1

if [ "${TEST_SESSION_NOTIFICATIONS:-0}" = "1" ]; then
  dunst >"$SESSION_DIR/dunst.log" 2>&1 &
  daemon_pids+=($!)
  notifications_ready() {
    dbus-send --session --dest=org.freedesktop.DBus --print-reply /org/freedesktop/DBus \
      org.freedesktop.DBus.NameHasOwner string:org.freedesktop.Notifications | grep -q 'boolean true'
  }
  wait_until 15 "dunst" notifications_ready || { cat "$SESSION_DIR/dunst.log" >&2; exit 1; }
fi

export TEST_SESSION_DIR="$SESSION_DIR"
# The command runs in the background so that a TERM to this script reaches the trap at once.
"$@" &
cmd_pid=$!
rc=0
wait "$cmd_pid" || rc=$?
cmd_pid=
exit "$rc"
