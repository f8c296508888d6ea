#!/usr/bin/env bash
# Installs every Debian package that building, running and testing Kiv needs.
# Idempotent: it asks apt for nothing when all packages are already installed,
# and runs `apt-get update` only when something is missing.
set -euo pipefail

PACKAGES=(
  # toolchain
  build-essential g++ cmake ninja-build pkg-config git python3
  clang libclang-rt-14-dev
  # libraries
  qt6-base-dev qt6-base-dev-tools qt6-qpa-plugins libqt6sql6-sqlite libqt6sql6-psql libqt6sql6-odbc libqt6svg6
  libasio-dev nettle-dev libcurl4-openssl-dev libbcg729-dev libxvidcore-dev libjpeg62-turbo-dev
  libasound2-dev libv4l-dev libgl-dev libxss-dev libx11-dev
  googletest libgtest-dev libgmock-dev
  # real components the tests start
  postgresql unixodbc unixodbc-dev libsqliteodbc odbc-postgresql dante-server iproute2 nftables
  xvfb xauth xdotool trayer imagemagick curl lftp ffmpeg alsa-utils fonts-noto-cjk
  # a message bus of the tests' own, for the desktop notifications without a tray
  dbus-daemon
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "install-deps: installing ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
