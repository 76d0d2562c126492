#!/usr/bin/env bash
# Installs the Debian packages that the build, the tests and the test servers need.
# Only missing packages are installed; works as root or through sudo.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build pkg-config
  libavformat-dev libavcodec-dev libavutil-dev libswscale-dev libswresample-dev libdav1d-dev
  libcurl4-openssl-dev libcpp-httplib-dev libssl-dev nlohmann-json3-dev libminizip-dev zlib1g-dev
  libsdl2-dev libglfw3-dev libglew-dev libfreetype-dev fonts-dejavu-core librsvg2-dev
  libsmbclient-dev libyuv-dev libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth libgl1-mesa-dri mesa-utils ffmpeg openssl unzip zip
  samba smbclient lighttpd lighttpd-mod-webdav
  iproute2 curl libxml2-utils nginx-light locales python3
)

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

echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq || true
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
# samba and nginx start daemons on standard ports; tests run their own on loopback or
# in private network namespaces.
for svc in smbd nmbd samba-ad-dc lighttpd nginx; do
  $SUDO systemctl stop "$svc" >/dev/null 2>&1 || $SUDO service "$svc" stop >/dev/null 2>&1 || true
done
