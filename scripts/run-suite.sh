#!/usr/bin/env bash
# Starts the suite from a build folder: on a display, the server console
# (and the clients, once they are built); without a display, the headless
# server. The server's home is build/home/server, seeded with the demo company.
set -euo pipefail
build=${1:-build/release}
home=${KIV_HOME:-$PWD/build/home/server}
mkdir -p "$home"
if [ ! -f "$home/config.ini" ]; then
  # Announce loopback only: the demo is meant for this machine.
  printf '[Server Info]\nAddresses=127.0.0.1\n' > "$home/config.ini"
fi
"$build/server/KivServer" --seed-demo --home "$home"
port=$(grep -E '^tcpServer=' "$home/config.ini" | cut -d= -f2 || true)
echo "Kiv server: home $home, TCP port ${port:-7412}."
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  exec "$build/server/KivServer" --home "$home"
fi
echo "No display: serving headless; Ctrl+C stops it."
exec "$build/server/KivServer" --headless --home "$home"
