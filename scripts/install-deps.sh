#!/usr/bin/env bash
# Installs the Debian packages that the build needs; with --test also those of the tests,
# the test servers and the benchmarks. Only missing packages are installed; works as root or
# through sudo. Usage: scripts/install-deps.sh [--test]
set -euo pipefail

# Build and run: compilers, libraries, the shipped UI font.
PACKAGES=(
  build-essential cmake ninja-build pkg-config
  libavformat-dev libavcodec-dev libavutil-dev libswscale-dev libswresample-dev libdav1d-dev
  libcurl4-openssl-dev libcpp-httplib-dev libssl-dev nlohmann-json3-dev libminizip-dev zlib1g-dev
  libsdl2-dev libglfw3-dev libglew-dev libfreetype-dev fonts-dejavu-core fonts-droid-fallback
  librsvg2-dev libsmbclient-dev libyuv-dev libsqlite3-dev libgtest-dev libgmock-dev
  libbenchmark-dev openssl zenity
  # the run command makes the demo media and cover pictures with these
  ffmpeg librsvg2-bin
)
# Tests, test servers and benchmark peers.
TEST_PACKAGES=(
  xvfb xauth libgl1-mesa-dri mesa-utils unzip zip sqlite3
  samba smbclient lighttpd lighttpd-mod-webdav nginx-light
  iproute2 curl libxml2-utils locales python3
  xdotool xclip openbox x11-utils
  # the journeys' drag source
  python3-gi gir1.2-gtk-3.0
  midicsv abcmidi python3-mido
)
# Daemons that the test-server packages start on install; the tests run their own.
SERVICES=(smbd nmbd samba-ad-dc lighttpd nginx)

if [[ "${1:-}" == "--test" ]]; then
  PACKAGES+=("${TEST_PACKAGES[@]}")
fi

missing=()
for p in "${PACKAGES[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ "$status" == *"ok installed"* ]] || missing+=("$p")
done

if [[ ${#missing[@]} -eq 0 ]]; then
  echo "install-deps: all packages present"
  exit 0
fi

SUDO=""
if [[ $(id -u) -ne 0 ]]; then
  command -v sudo >/dev/null || { echo "install-deps: need root or sudo" >&2; exit 1; }
  SUDO="sudo"
fi

service_running() {
  if command -v systemctl >/dev/null && systemctl is-active --quiet "$1" 2>/dev/null; then
    return 0
  fi
  pgrep -x "$1" >/dev/null 2>&1
}

# Services already running belong to the user: leave them as they are.
was_running=()
for svc in "${SERVICES[@]}"; do
  if service_running "$svc"; then was_running+=("$svc"); fi
done

echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq || true
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"

for svc in "${SERVICES[@]}"; do
  [[ " ${was_running[*]} " == *" $svc "* ]] && continue
  service_running "$svc" || continue
  $SUDO systemctl stop "$svc" >/dev/null 2>&1 || $SUDO service "$svc" stop >/dev/null 2>&1 || true
done
