#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing need.
# Safe to run repeatedly; skips apt when everything is already present.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build pkg-config git
  libwebkit2gtk-4.1-dev libgtk-3-dev libsoup-3.0-dev
  libasio-dev libcurl4-openssl-dev libssl-dev nlohmann-json3-dev
  libbrotli-dev brotli libsecret-1-dev libzstd-dev
  libgtest-dev libgmock-dev clang libclang-rt-14-dev
  clang-16 libclang-rt-16-dev
  gnome-keyring dbus dbus-x11 xvfb webkit2gtk-driver xdotool imagemagick
  chromium xauth curl ca-certificates
  libx11-dev
)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if ((${#missing[@]})); then
  echo "install-deps: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  SUDO=""
  [[ $(id -u) -ne 0 ]] && SUDO=sudo
  $SUDO apt-get update -q
  $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
else
  echo "install-deps: all packages present"
fi
