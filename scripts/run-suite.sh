#!/usr/bin/env bash
# Starts the suite from a build folder. The programs join this script as they
# are built: on a display, the server console and two clients signed in as
# demo users; without a display, the headless server.
set -euo pipefail
build=${1:-build/release}
if [ -x "$build/server/KivServer" ]; then
  exec "$build/server/KivServer" --headless --home "${KIV_HOME:-$PWD/build/home/server}"
fi
echo "Kiv: the protocol library is built ($build); the server and client programs are not part of this build yet."
