#!/usr/bin/env bash
# Starts the suite from a build folder. The programs join this script as they
# are built: on a display, the server console and two clients signed in as
# demo users; without a display, the headless server.
set -euo pipefail
build=${1:-build/release}
home=${KIV_HOME:-$PWD/build/home/server}
mkdir -p "$home"
if [ ! -f "$home/config.ini" ]; then
  # Announce loopback only: the demo is meant for this machine.
  printf '[Server Info]\nAddresses=127.0.0.1\n' > "$home/config.ini"
fi
"$build/server/KivServer" --seed-demo --home "$home"
echo "Kiv server: home $home, TCP port $(grep -E '^tcpServer=' "$home/config.ini" | cut -d= -f2 || echo 7412). Ctrl+C stops it."
exec "$build/server/KivServer" --headless --home "$home"
