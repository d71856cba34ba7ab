#!/usr/bin/env bash
# Installs what building and testing Tamberlo needs: Debian packages first, then the npm
# packages of the lock file. Quiet and quick when everything is already there, so that
# `make build` and `make test` can call it every time.
set -euo pipefail
cd "$(dirname "$0")/.."

DEBIAN_PACKAGES=(
  # native build
  make g++ cmake pkg-config libgtest-dev libgmock-dev libssl-dev
  libwebkit2gtk-4.1-dev libgtk-3-dev libxtst-dev libcurl4-openssl-dev nlohmann-json3-dev
  libspdlog-dev libfmt-dev libnotify-dev libpulse-dev
  # the formatter of the native sources
  clang-format
  # the libFuzzer targets (clang 16: the first with what libstdc++'s <expected> needs)
  clang-16 libclang-rt-16-dev
  # X11 session for tests and the window manager tools they drive
  xvfb xauth x11-utils x11-xserver-utils xdotool xclip imagemagick openbox wmctrl python3-gi gir1.2-gtk-3.0
  # audio, D-Bus and notifications
  pulseaudio pulseaudio-utils sox espeak-ng dbus dunst libnotify-bin xdg-utils
  # browsers and their drivers, fonts and media
  chromium webkit2gtk-driver fonts-dejavu-core gstreamer1.0-plugins-good gstreamer1.0-pulseaudio
)

log() { printf 'install-deps: %s\n' "$*" >&2; }

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

# Another apt or dpkg (an unattended upgrade, a parallel install) holds the dpkg lock;
# apt-get only waits for it through DPkg::Lock::Timeout during installs, so wait here for
# `apt-get update` too.
wait_for_apt() {
  local waited=0
  while pgrep -x 'apt|apt-get|dpkg|unattended-upgr' >/dev/null 2>&1; do
    if [ "$waited" -eq 0 ]; then log "waiting for another apt/dpkg to finish"; fi
    sleep 2
    waited=$((waited + 2))
    if [ "$waited" -ge 1800 ]; then log "gave up waiting for the dpkg lock after ${waited}s"; return 1; fi
  done
}

APT_OPTS=(-y -q --no-install-recommends -o DPkg::Lock::Timeout=1800)

missing_packages() {
  # dpkg-query prints nothing for unknown packages; anything not "ii" (installed) is missing.
  local installed
  installed=$(dpkg-query -W -f='${Package} ${db:Status-Abbrev}\n' "$@" 2>/dev/null | awk '$2 == "ii" {print $1}' || true)
  local p
  for p in "$@"; do
    if ! grep -qx -- "$p" <<<"$installed"; then printf '%s\n' "$p"; fi
  done
}

apt_install() {
  export DEBIAN_FRONTEND=noninteractive
  wait_for_apt
  log "apt-get update"
  local attempt
  for attempt in 1 2 3; do
    if as_root apt-get update -q -o DPkg::Lock::Timeout=1800 >/dev/null; then break; fi
    if [ "$attempt" -eq 3 ]; then log "apt-get update failed"; return 1; fi
    sleep 5; wait_for_apt
  done
  log "apt-get install $*"
  wait_for_apt
  as_root apt-get install "${APT_OPTS[@]}" "$@"
}

wanted=("${DEBIAN_PACKAGES[@]}")
if ! command -v node >/dev/null 2>&1; then wanted+=(nodejs npm); fi
mapfile -t missing < <(missing_packages "${wanted[@]}")
if [ "${#missing[@]}" -gt 0 ]; then
  apt_install "${missing[@]}"
fi

# npm packages: `npm ci` only when node_modules is absent or the lock file changed since the
# last successful install (its hash is kept next to the installed tree).
if [ -f package.json ]; then
  if [ ! -f package-lock.json ]; then
    log "package-lock.json is missing: commit the lock file (npm ci needs it)"
    exit 1
  fi
  stamp=node_modules/.tamberlo-lock-sha256
  lock_hash=$(sha256sum package-lock.json | cut -d' ' -f1)
  if [ ! -d node_modules ] || [ ! -f "$stamp" ] || [ "$(cat "$stamp")" != "$lock_hash" ]; then
    log "npm ci"
    npm ci --no-audit --no-fund
    printf '%s\n' "$lock_hash" >"$stamp"
  fi
fi
