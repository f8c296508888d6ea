#!/usr/bin/env bash
# Runs a command on a fresh Xvfb display that has a system tray (trayer), for
# tests of tray icons, menus and hiding to the tray. Exits with the command's status.
# Usage: scripts/with-tray.sh COMMAND [ARGS...]
set -uo pipefail
exec xvfb-run -a -s "-screen 0 1024x768x24" bash -c '
  trayer --edge top --align right --widthtype pixel --width 120 --heighttype pixel --height 24 >/dev/null 2>&1 &
  tray=$!
  "$@"
  rc=$?
  kill "$tray" 2>/dev/null
  wait "$tray" 2>/dev/null
  exit $rc
' with-tray "$@"
