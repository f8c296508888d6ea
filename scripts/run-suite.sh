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
  if [ ! -x "$build/client/KivClient" ]; then
    exec "$build/server/KivServer" --home "$home"
  fi
  # The console, then two clients signed in as demo users, each with a home
  # of its own that holds the client's pictures and sounds.
  "$build/server/KivServer" --home "$home" &
  server=$!
  pids=()
  trap 'kill "${pids[@]}" "$server" 2>/dev/null || true' EXIT INT TERM
  for _ in $(seq 100); do
    (exec 3<>"/dev/tcp/127.0.0.1/${port:-7412}") 2>/dev/null && break
    sleep 0.1
  done
  for who in alice:alice1 bob:bob1; do
    user=${who%%:*}
    chome=${KIV_CLIENT_HOME:-$PWD/build/home}/client-$user
    mkdir -p "$chome"
    cp -r "$build/client/bmp" "$build/client/Sound" "$chome/"
    "$build/client/KivClient" --home "$chome" --local-addresses 127.0.0.1 \
      --sign-in "$who@127.0.0.1:${port:-7412}" &
    pids+=($!)
  done
  wait "$server"
  exit
fi
echo "No display: serving headless; Ctrl+C stops it."
exec "$build/server/KivServer" --headless --home "$home"
